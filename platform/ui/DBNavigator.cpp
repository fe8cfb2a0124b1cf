/*
 * Builds a row of tool buttons and turns clicks on them into calls on the dataset behind a data
 * source. Each click reaches run(), which acts only on an active dataset, then recomputes the
 * enabled states and reports to OnClick. The same recomputation follows the source's data and
 * state signals, so the buttons track changes made elsewhere. BtnClick() enters the same path from
 * code, after testing that the button is shown and enabled.
 */
#include "DBNavigator.h"

#include "Application.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace platform {

namespace {
struct ButtonLook {
    const char *name;
    const char *hint;
    QStyle::StandardPixmap icon;
};
// Indexed by TNavigateBtn, so the rows must keep the enum's order: the constructor casts one loop
// index to both. Hints are read as UTF-8 because of accents such as the one in "Último".
const std::array<ButtonLook, navigateButtonCount> looks = {{
    {"nbFirst", "Primero", QStyle::SP_MediaSkipBackward},
    {"nbPrior", "Anterior", QStyle::SP_MediaSeekBackward},
    {"nbNext", "Siguiente", QStyle::SP_MediaSeekForward},
    {"nbLast", "Último", QStyle::SP_MediaSkipForward},
    {"nbInsert", "Insertar", QStyle::SP_FileDialogNewFolder},
    {"nbDelete", "Eliminar", QStyle::SP_TrashIcon},
    {"nbEdit", "Modificar", QStyle::SP_FileDialogDetailedView},
    {"nbPost", "Grabar", QStyle::SP_DialogApplyButton},
    {"nbCancel", "Cancelar", QStyle::SP_DialogCancelButton},
    {"nbRefresh", "Refrescar", QStyle::SP_BrowserReload},
}};
} // namespace

TDBNavigator::TDBNavigator(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < navigateButtonCount; ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(looks[static_cast<size_t>(i)].name));
        b->setToolTip(QString::fromUtf8(looks[static_cast<size_t>(i)].hint));
        b->setIcon(style()->standardIcon(looks[static_cast<size_t>(i)].icon));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(b);
        buttons_[static_cast<size_t>(i)] = b;
        const auto which = static_cast<TNavigateBtn>(i);
        // Captures the button by value, since the loop counter is gone by the time a click
        // arrives.
        connectGuarded(b, &QToolButton::clicked, this, [this, which] { run(which); });
    }
    SetFlat(false);
    updateButtons();
}

void TDBNavigator::SetDataSource(TDataSource *source)
{
    if (source == source_)
        return;
    // Without this the previous source would go on triggering updates. Disconnecting a connection
    // that was never made does no harm.
    QObject::disconnect(dataConn_);
    QObject::disconnect(stateConn_);
    source_ = source;
    if (source_) {
        dataConn_ = connect(source_, &TDataSource::DataChange, this, [this] { updateButtons(); });
        stateConn_ = connect(source_, &TDataSource::StateChange, this, [this] { updateButtons(); });
    }
    updateButtons();
}

void TDBNavigator::SetVisibleButtons(TNavigateButtons buttons)
{
    // Bits beyond the ten buttons are dropped. nbFirst and nbPost give 1 + 128 = 129, which shows
    // just those two.
    visible_ = buttons & allNavigateButtons;
    for (int i = 0; i < navigateButtonCount; ++i)
        buttons_[static_cast<size_t>(i)]->setVisible((visible_ & (1u << i)) != 0);
    updateButtons();
}

void TDBNavigator::SetFlat(bool flat)
{
    flat_ = flat;
    for (QToolButton *b : buttons_)
        b->setAutoRaise(flat);
}

void TDBNavigator::updateButtons()
{
    TDataSet *ds = source_ ? source_->DataSet() : nullptr;
    // Every flag below tests this one first, directly or through hasRows, so a null dataset is not
    // dereferenced.
    const bool active = ds && ds->Active() && source_->Enabled();
    const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
    const bool canModify = active && ds->CanModify();
    const bool hasRows = active && !ds->IsEmpty();
    // Moving while a change is pending posts it first, as the dataset does.
    const bool atFirst = !hasRows || ds->RecNo() == 1;
    // With a single record RecNo and RecordCount are both 1, so all four moves are off. An empty
    // dataset that can be modified still offers Insert.
    const bool atLast = !hasRows || ds->RecNo() == ds->RecordCount();
    const std::array<bool, navigateButtonCount> enabled = {
        active && !atFirst,
        active && !atFirst,
        active && !atLast,
        active && !atLast,
        canModify && !editing,
        canModify && hasRows && !editing,
        canModify && hasRows && !editing,
        editing,
        editing,
        active && !editing,
    };
    for (int i = 0; i < navigateButtonCount; ++i)
        buttons_[static_cast<size_t>(i)]->setEnabled(enabled[static_cast<size_t>(i)]);
}

void TDBNavigator::BtnClick(TNavigateBtn button)
{
    QToolButton *b = buttons_[button];
    // Visibility comes from the mask, not from the widget, whose isVisible() is also false while
    // its window is not shown.
    if (!(visible_ & navigateButton(button)) || !b->isEnabled())
        return;
    Application().guard([&] { run(button); });
}

void TDBNavigator::run(TNavigateBtn button)
{
    TDataSet *ds = source_ ? source_->DataSet() : nullptr;
    if (!ds || !ds->Active())
        return;
    switch (button) {
    case nbFirst:
        ds->First();
        break;
    case nbPrior:
        ds->Prior();
        break;
    case nbNext:
        ds->Next();
        break;
    case nbLast:
        ds->Last();
        break;
    case nbInsert:
        ds->Insert();
        break;
    case nbDelete:
        // A refused confirmation skips only Delete(); the steps after the switch still run.
        if (!confirmDelete_
            || Application().MessageBox(QStringLiteral("¿Eliminar el registro?"), QStringLiteral("Confirmar"),
                                        MB_OKCANCEL | MB_ICONQUESTION)
                   == IDOK)
            ds->Delete();
        break;
    case nbEdit:
        ds->Edit();
        break;
    case nbPost:
        ds->Post();
        break;
    case nbCancel:
        ds->Cancel();
        break;
    case nbRefresh:
        ds->Refresh();
        break;
    }
    // Comes before OnClick so that the handler finds the enabled states already current.
    updateButtons();
    if (OnClick)
        OnClick(button);
}

} // namespace platform
