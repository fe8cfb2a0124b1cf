/*
 * Shows a prepared report in a dialog with zoom, search, thumbnails, printing, export, page setup
 * and editing of the printed texts. Commands change a few shared values (the current page, the
 * zoom, the tool, the last match found) and then go through updateState, which brings the controls
 * in line and hands the page image to the view. Page images are cached, so whatever changes the
 * zoom or the content of a page must clear the cache before updateState. Mouse clicks travel the
 * other way: the view turns pixels into millimetres of the sheet and passes them to pageClicked.
 * Text edits live in the prepared pages and are lost when the report is prepared again.
 */
#include "ReportPreview.h"

#include "Application.h"
#include "ReportRender.h"
#include "ReportText.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QActionGroup>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// Must stay in ascending order: zoomIn takes the first step above the current zoom, zoomOut the
// first one below it, searching from the end. At 1.1, a zoom that fitting can produce, they give
// 1.25 and 1.0.
const double kZoomSteps[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
// The limits lie outside the steps and serve as a last step each way: below 0.25 comes 0.1, above
// 4.0 comes 8.0.
constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 8.0;
constexpr int kPageMargin = 12; // pixels of grey around the sheet
} // namespace

// The sheet on a grey desk, with the text found marked on it.
class TReportPageView : public QWidget {
public:
    // The view keeps no page state of its own beyond the image and the drag; it reads tool, page
    // and match from the preview whenever it needs them.
    explicit TReportPageView(TReportPreview &preview) : QWidget(nullptr), preview_(preview)
    {
        setObjectName(QStringLiteral("pnlPage"));
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(128, 128, 128));
        setPalette(pal);
    }

    // The image is counted in device pixels and the widget in logical ones. An image of 1600 ×
    // 2000 at a ratio of 2 makes a sheet of 800 × 1000 and, with 12 pixels around it, a widget of
    // 824 × 1024. An empty image leaves just the margins.
    void setImage(QImage image)
    {
        image_ = std::move(image);
        const QSize logical = image_.size() / image_.devicePixelRatio();
        setFixedSize(logical + QSize(2 * kPageMargin, 2 * kPageMargin));
        update();
    }
    // The place of the sheet in widget coordinates. Clicks, the mark of the match and the
    // scrolling in find all convert millimetres against this rectangle, which keeps them in
    // agreement.
    QRect sheetRect() const
    {
        const QSize logical = image_.size() / image_.devicePixelRatio();
        return QRect(QPoint(kPageMargin, kPageMargin), logical);
    }

    // Editing outranks the tool. The cursor does not follow the state by itself: code that changes
    // editing_, tool_ or dragging_ has to call this afterwards.
    void updateCursor()
    {
        if (preview_.editing_)
            setCursor(Qt::IBeamCursor);
        else if (preview_.tool_ == TPreviewTool::Magnifier)
            setCursor(Qt::CrossCursor);
        else
            setCursor(dragging_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (!preview_.editing_ && preview_.tool_ == TPreviewTool::Hand && event->button() == Qt::LeftButton) {
            dragging_ = true;
            // Global coordinates are needed because scrolling moves this widget under the pointer;
            // a local position would shift with every scroll and make the page jitter.
            dragFrom_ = event->globalPosition().toPoint();
            dragScroll_ =
                QPoint(preview_.scroll_->horizontalScrollBar()->value(), preview_.scroll_->verticalScrollBar()->value());
            updateCursor();
            return;
        }
        // Clicks on the grey around the sheet are ignored. The test also ensures that a page
        // exists and that the sheet has a size before the divisions below.
        const QRect sheet = sheetRect();
        if (preview_.pageCount() == 0 || !sheet.contains(event->position().toPoint()))
            return;
        const TReportPage &page = preview_.prepared().Pages[static_cast<std::size_t>(preview_.current_)];
        // Scales by the drawn size of the sheet, so zoom and screen resolution need no separate
        // handling: on a sheet 816 pixels wide showing 215.9 mm, a click 408 pixels in is at
        // 107.95 mm.
        const QPointF mm((event->position().x() - sheet.left()) * page.Width / sheet.width(),
                         (event->position().y() - sheet.top()) * page.Height / sheet.height());
        const Qt::MouseButton button = event->button();
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        Application().guard([&] { preview_.pageClicked(mm, button, modifiers); });
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!dragging_)
            return;
        const QPoint moved = event->globalPosition().toPoint() - dragFrom_;
        // Subtracting the movement makes the page follow the hand: dragged 30 pixels down from a
        // scroll value of 100, the bar goes to 70. Working from the start of the drag keeps
        // rounding from adding up, and the scroll bars limit the values themselves.
        preview_.scroll_->horizontalScrollBar()->setValue(dragScroll_.x() - moved.x());
        preview_.scroll_->verticalScrollBar()->setValue(dragScroll_.y() - moved.y());
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        dragging_ = false;
        updateCursor();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect sheet = sheetRect();
        // The shadow reaches 3 pixels past the sheet and so stays within the margin around it.
        painter.fillRect(sheet.translated(3, 3), QColor(80, 80, 80));
        painter.drawImage(sheet, image_);
        // The match may be on another page than the one shown, and foundItem also rejects
        // positions that the prepared pages no longer have.
        if (const TReportItem *item = preview_.foundItem(); item && preview_.foundPage_ == preview_.current_) {
            const TReportPage &page = preview_.prepared().Pages[static_cast<std::size_t>(preview_.current_)];
            // Pixels per millimetre, taken from the sheet as drawn, so the mark stays on the text
            // at any zoom.
            const double sx = sheet.width() / page.Width;
            const double sy = sheet.height() / page.Height;
            const QRectF found = preview_.foundRect_;
            const QRectF mark(sheet.left() + found.left() * sx, sheet.top() + found.top() * sy, found.width() * sx,
                              found.height() * sy);
            painter.setPen(QPen(QColor(255, 140, 0), 2));
            painter.setBrush(QColor(255, 220, 0, 70));
            painter.drawRect(mark);
        }
    }

private:
    TReportPreview &preview_;
    QImage image_;
    bool dragging_ = false;
    QPoint dragFrom_;
    // Scroll bar values when the button went down; mouse moves are measured against them.
    QPoint dragScroll_;
};

// Builds all controls before the first refresh, because updateState uses the page box, the labels,
// the thumbnails, the view and the named actions without testing for null. A new command that
// updateState looks up must be created before that call too.
TReportPreview::TReportPreview(TReport &report, QWidget *parent) : QDialog(parent), report_(report)
{
    setObjectName(QStringLiteral("frmReportPreview"));
    setWindowTitle(caption());
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    // A preparation that already exists is shown as it is; preparing again would discard it,
    // including texts edited in an earlier preview.
    if (!report_.IsPrepared())
        report_.Prepare();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("tbrPreview"));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(toolBar_);

    addCommand(toolBar_, QStringLiteral("actPrint"), QStringLiteral("Imprimir"), QStringLiteral("document-print"),
               QKeySequence::Print, &TReportPreview::print);
    addCommand(toolBar_, QStringLiteral("actOpen"), QStringLiteral("Abrir"), QStringLiteral("document-open"), QKeySequence::Open,
               &TReportPreview::openDocument);
    addCommand(toolBar_, QStringLiteral("actSave"), QStringLiteral("Guardar"), QStringLiteral("document-save"),
               QKeySequence::Save, &TReportPreview::save);

    // The dialog owns the menu, since setMenu on a tool button does not take ownership.
    auto *exportMenu = new QMenu(this);
    exportMenu->setObjectName(QStringLiteral("mnuExport"));
    auto *exportButton = new QToolButton(toolBar_);
    exportButton->setObjectName(QStringLiteral("btnExport"));
    exportButton->setText(QStringLiteral("Exportar"));
    exportButton->setIcon(QIcon::fromTheme(QStringLiteral("document-send")));
    exportButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    exportButton->setPopupMode(QToolButton::InstantPopup);
    exportButton->setMenu(exportMenu);
    toolBar_->addWidget(exportButton);
    // Menu commands are entered in actions_ just like toolbar commands, because updateState
    // enables and disables them by name.
    auto menuCommand = [this, exportMenu](const QString &name, const QString &text, void (TReportPreview::*method)()) {
        QAction *a = exportMenu->addAction(text);
        a->setObjectName(name);
        connectGuarded(a, &QAction::triggered, this, method);
        actions_[name] = a;
    };
    menuCommand(QStringLiteral("actExportPdf"), QStringLiteral("Documento PDF…"), &TReportPreview::exportPdf);
    menuCommand(QStringLiteral("actExportPng"), QStringLiteral("Imágenes PNG…"), &TReportPreview::exportPng);
    addCommand(toolBar_, QStringLiteral("actQuickExport"), QStringLiteral("Exportación rápida"),
               QStringLiteral("document-save-as"), QKeySequence(), &TReportPreview::quickExport);
    toolBar_->addSeparator();

    addCommand(toolBar_, QStringLiteral("actZoomOut"), QStringLiteral("Alejar"), QStringLiteral("zoom-out"),
               QKeySequence::ZoomOut, &TReportPreview::zoomOut);
    zoomLabel_ = new QLabel(toolBar_);
    zoomLabel_->setObjectName(QStringLiteral("lblZoom"));
    zoomLabel_->setMinimumWidth(48);
    zoomLabel_->setAlignment(Qt::AlignCenter);
    toolBar_->addWidget(zoomLabel_);
    addCommand(toolBar_, QStringLiteral("actZoomIn"), QStringLiteral("Acercar"), QStringLiteral("zoom-in"), QKeySequence::ZoomIn,
               &TReportPreview::zoomIn);
    // The label beside it already reads the zoom: the command says what it does.
    addCommand(toolBar_, QStringLiteral("actZoom100"), QStringLiteral("Tamaño real"), QStringLiteral("zoom-original"),
               QKeySequence(Qt::CTRL | Qt::Key_0), &TReportPreview::actualSize)
        ->setToolTip(QStringLiteral("Tamaño real (100 %)"));
    toolBar_->addSeparator();
    addCommand(toolBar_, QStringLiteral("actFitPage"), QStringLiteral("Página completa"), QStringLiteral("zoom-fit-best"),
               QKeySequence(), &TReportPreview::fitPage);
    addCommand(toolBar_, QStringLiteral("actFitWidth"), QStringLiteral("Ancho de página"), QStringLiteral("zoom-fit-width"),
               QKeySequence(), &TReportPreview::fitWidth);
    toolBar_->addSeparator();

    findEdit_ = new QLineEdit(toolBar_);
    findEdit_->setObjectName(QStringLiteral("edtFind"));
    findEdit_->setPlaceholderText(QStringLiteral("Buscar texto"));
    findEdit_->setClearButtonEnabled(true);
    findEdit_->setMaximumWidth(180);
    toolBar_->addWidget(findEdit_);
    // Created without a method: it shares the lambda below with the Enter key of the search box.
    QAction *findAction = addCommand(toolBar_, QStringLiteral("actFind"), QStringLiteral("Buscar"), QStringLiteral("edit-find"),
                                     QKeySequence(), nullptr);
    // With nothing typed, the command leads the user to the box instead of searching. Running it
    // again with the same text moves on to the next match, as find continues from the last one.
    auto runFind = [this] {
        if (findEdit_->text().isEmpty()) {
            findEdit_->setFocus();
            return;
        }
        find(findEdit_->text());
    };
    connectGuarded(findAction, &QAction::triggered, this, runFind);
    connectGuarded(findEdit_, &QLineEdit::returnPressed, this, runFind);
    // The shortcut does not search; it puts the caret in the box and selects the old text so that
    // typing replaces it.
    auto *findKey = new QShortcut(QKeySequence::Find, this);
    connectGuarded(findKey, &QShortcut::activated, this, [this] {
        findEdit_->setFocus();
        findEdit_->selectAll();
    });

    auto *body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    layout->addLayout(body, 1);

    outline_ = new QListWidget(this);
    outline_->setObjectName(QStringLiteral("lstOutline"));
    outline_->setViewMode(QListView::IconMode);
    outline_->setFlow(QListView::TopToBottom);
    outline_->setWrapping(false);
    outline_->setMovement(QListView::Static);
    outline_->setIconSize(QSize(96, 124));
    outline_->setFixedWidth(140);
    outline_->setVisible(false);
    body->addWidget(outline_);
    // The row is -1 when the list has no current entry, which is not a page to go to.
    connectGuarded(outline_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            setCurrentPage(row);
    });

    navBar_ = new QToolBar(this);
    navBar_->setObjectName(QStringLiteral("tbrNavegacion"));
    navBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addCommand(navBar_, QStringLiteral("actFirst"), QStringLiteral("Primera"), QStringLiteral("go-first"),
               QKeySequence(Qt::CTRL | Qt::Key_Home), &TReportPreview::firstPage);
    addCommand(navBar_, QStringLiteral("actPrior"), QStringLiteral("Anterior"), QStringLiteral("go-previous"),
               QKeySequence(Qt::Key_PageUp), &TReportPreview::priorPage);
    pageBox_ = new QSpinBox(navBar_);
    pageBox_->setObjectName(QStringLiteral("spnPage"));
    // Without this, typing 12 would first jump to page 1 and then to page 12; now the value counts
    // once it is complete.
    pageBox_->setKeyboardTracking(false);
    navBar_->addWidget(pageBox_);
    pagesLabel_ = new QLabel(navBar_);
    pagesLabel_->setObjectName(QStringLiteral("lblPages"));
    navBar_->addWidget(pagesLabel_);
    // The box counts pages from 1, current_ from 0.
    connectGuarded(pageBox_, &QSpinBox::valueChanged, this, [this](int value) { setCurrentPage(value - 1); });
    addCommand(navBar_, QStringLiteral("actNext"), QStringLiteral("Siguiente"), QStringLiteral("go-next"),
               QKeySequence(Qt::Key_PageDown), &TReportPreview::nextPage);
    addCommand(navBar_, QStringLiteral("actLast"), QStringLiteral("Última"), QStringLiteral("go-last"),
               QKeySequence(Qt::CTRL | Qt::Key_End), &TReportPreview::lastPage);
    navBar_->addSeparator();
    // The view's own commands beside the pages: the top bar keeps the room
    // its printing, zoom and find commands need.
    addCommand(navBar_, QStringLiteral("actOutline"), QStringLiteral("Miniaturas"), QStringLiteral("view-list-icons"),
               QKeySequence(), &TReportPreview::toggleOutline)
        ->setCheckable(true);
    addCommand(navBar_, QStringLiteral("actPageSetup"), QStringLiteral("Configurar página"),
               QStringLiteral("document-page-setup"), QKeySequence(), &TReportPreview::pageSetup);

    auto *toolsMenu = new QMenu(this);
    toolsMenu->setObjectName(QStringLiteral("mnuTools"));
    auto *toolsButton = new QToolButton(navBar_);
    toolsButton->setObjectName(QStringLiteral("btnTools"));
    toolsButton->setText(QStringLiteral("Herramientas"));
    toolsButton->setIcon(QIcon::fromTheme(QStringLiteral("preferences-system")));
    toolsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolsButton->setPopupMode(QToolButton::InstantPopup);
    toolsButton->setMenu(toolsMenu);
    navBar_->addWidget(toolsButton);
    // Being exclusive, the group unchecks one tool when the other is checked; setTool relies on
    // that.
    auto *tools = new QActionGroup(this);
    tools->setExclusive(true);
    const struct {
        const char *name;
        QString text;
        TPreviewTool tool;
    } toolCommands[] = {
        {"actToolHand", QStringLiteral("Mano"), TPreviewTool::Hand},
        {"actToolMagnifier", QStringLiteral("Lupa"), TPreviewTool::Magnifier},
    };
    for (const auto &t : toolCommands) {
        QAction *a = toolsMenu->addAction(t.text);
        a->setObjectName(QString::fromLatin1(t.name));
        a->setCheckable(true);
        a->setChecked(t.tool == tool_);
        tools->addAction(a);
        const TPreviewTool tool = t.tool;
        // Connected to triggered, which setChecked does not emit, so setTool can check the action
        // without being called again.
        connectGuarded(a, &QAction::triggered, this, [this, tool] { setTool(tool); });
        actions_[a->objectName()] = a;
    }
    QAction *editAction = addCommand(navBar_, QStringLiteral("actEdit"), QStringLiteral("Editar"),
                                     QStringLiteral("document-edit"), QKeySequence(), nullptr);
    editAction->setCheckable(true);
    // Connected to toggled, which also fires when code changes the check mark. That is why
    // setEditing blocks signals while it sets it.
    connectGuarded(editAction, &QAction::toggled, this, [this](bool on) { setEditing(on); });
    navBar_->addSeparator();

    // Escape closes the window as well; the command is there for the mouse.
    addCommand(navBar_, QStringLiteral("actClose"), QStringLiteral("Cerrar"), QStringLiteral("window-close"),
               QKeySequence(Qt::CTRL | Qt::Key_W), &TReportPreview::reject);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("scrPage"));
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll_->setBackgroundRole(QPalette::Dark);
    // Created without a parent; setWidget below hands it to the scroll area, which owns it from
    // then on.
    view_ = new TReportPageView(*this);
    scroll_->setWidget(view_);
    body->addWidget(scroll_, 1);
    // Added after the body, so this bar ends up at the bottom of the window although it was built
    // earlier.
    layout->addWidget(navBar_);

    // The window gets its size first; refresh then fills the controls and draws the first page.
    fitToScreen();
    refresh();
    view_->updateCursor();
}

TReportPreview::~TReportPreview() = default;

// Creates a command, registers it under its object name and leaves it unconnected when no method
// is given. Names have to be unique in the window: a second command with the same name would
// replace the first in actions_, and updateState would no longer reach the first.
QAction *TReportPreview::addCommand(QToolBar *bar, const QString &name, const QString &text, const QString &icon,
                                    const QKeySequence &key, void (TReportPreview::*method)())
{
    QAction *a = bar->addAction(QIcon::fromTheme(icon), text);
    a->setObjectName(name);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    if (method)
        connectGuarded(a, &QAction::triggered, this, method);
    actions_[name] = a;
    return a;
}

// Gives null for an unknown name. The callers here use the result unchecked, so they depend on the
// constructor having registered the exact name.
QAction *TReportPreview::action(const QString &objectName) const
{
    const auto it = actions_.find(objectName);
    return it == actions_.end() ? nullptr : it->second;
}

QString TReportPreview::caption() const
{
    return report_.Title.isEmpty() ? QStringLiteral("Vista previa") : report_.Title;
}

// Centres the window on the screen of its owner, or on the primary one, at 1000 × 800 or less.
// With 1366 × 728 available and the assumed frame of 16 × 48, the content gets 1000 × 680 and the
// window starts 175 pixels from the left and 0 from the top.
void TReportPreview::fitToScreen()
{
    const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen *s = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QRect room = s->availableGeometry();
    // Until the window is shown its frame is unknown: room is kept for a
    // title bar and borders, and showEvent corrects it with the real one.
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(16, 48);
    const QSize wanted = QSize(1000, 800).boundedTo(room.size() - frame);
    resize(wanted);
    const QSize outer = wanted + frame;
    // The offset is kept from going negative, so a window larger than the screen still shows its
    // title bar.
    move(room.left() + std::max(0, (room.width() - outer.width()) / 2),
         room.top() + std::max(0, (room.height() - outer.height()) / 2));
}

void TReportPreview::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Places the window again only when it sticks out of the available area with its real frame.
    if (const QScreen *s = screen(); s && !s->availableGeometry().contains(frameGeometry()))
        fitToScreen();
    // Draws again because the window may now be on a screen whose resolution or pixel ratio
    // differs from the one assumed in the constructor.
    Application().guard([this] { refresh(); });
}

// The resolution that counts as 100 % zoom; 96 when there is no screen to ask.
double TReportPreview::screenDpi() const
{
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInch() : 96.0;
}

// To be called when the set of pages may have changed. It drops the drawn images and brings
// current_ back into range (0 for an empty report) before the thumbnails and controls use it.
void TReportPreview::refresh()
{
    cache_.clear();
    if (current_ >= pageCount())
        current_ = std::max(0, pageCount() - 1);
    rebuildOutline();
    updateState();
}

// Draws the current page on first request and keeps the result. The cache key is just the page
// number, so a new zoom or an edited text goes unnoticed unless the cache is cleared.
QImage TReportPreview::pageImage() const
{
    if (pageCount() == 0)
        return QImage();
    auto it = cache_.find(current_);
    if (it == cache_.end()) {
        // Draws at the full resolution of the screen and then marks the image with the ratio. At
        // 96 dots per inch, zoom 1.5 and ratio 2 the page is drawn at 288 and shown at the size of
        // 144, which keeps text sharp on dense screens.
        const double ratio = devicePixelRatioF();
        QImage image = renderReportPage(prepared().Pages[static_cast<std::size_t>(current_)], screenDpi() * zoom_ * ratio);
        image.setDevicePixelRatio(ratio);
        it = cache_.emplace(current_, std::move(image)).first;
    }
    return it->second;
}

// Brings the controls and the view in line with current_, zoom_ and the page count. It changes
// none of these, so it may be called freely after any change.
void TReportPreview::updateState()
{
    const int count = pageCount();
    // Setting the range or value would otherwise emit valueChanged, which leads to setCurrentPage
    // and back here.
    const QSignalBlocker block(pageBox_);
    // An empty report shows 0 of 0 instead of page 1.
    pageBox_->setRange(count ? 1 : 0, std::max(count, 0));
    pageBox_->setValue(count ? current_ + 1 : 0);
    pagesLabel_->setText(QStringLiteral(" de %1 ").arg(count));
    zoomLabel_->setText(QStringLiteral("%1 %").arg(std::lround(zoom_ * 100)));

    const bool any = count > 0;
    action(QStringLiteral("actFirst"))->setEnabled(current_ > 0);
    action(QStringLiteral("actPrior"))->setEnabled(current_ > 0);
    action(QStringLiteral("actNext"))->setEnabled(current_ + 1 < count);
    action(QStringLiteral("actLast"))->setEnabled(current_ + 1 < count);
    pageBox_->setEnabled(count > 1);
    for (const char *name : {"actPrint", "actSave", "actExportPdf", "actExportPng", "actQuickExport", "actFind"})
        action(QString::fromLatin1(name))->setEnabled(any);
    // The margin of 1e-9 matches the one in setZoom, which treats smaller differences as the same
    // zoom.
    action(QStringLiteral("actZoomIn"))->setEnabled(zoom_ < kMaxZoom - 1e-9);
    action(QStringLiteral("actZoomOut"))->setEnabled(zoom_ > kMinZoom + 1e-9);

    view_->setImage(pageImage());
    // A hidden outline may hold no entries, hence the test against its count. Signals are blocked
    // because selecting a row would call setCurrentPage again.
    if (outline_->currentRow() != current_ && current_ < outline_->count()) {
        const QSignalBlocker blockOutline(outline_);
        outline_->setCurrentRow(current_);
    }
}

void TReportPreview::rebuildOutline()
{
    // Clearing and filling the list changes its current row; unblocked, that would turn pages in
    // the preview.
    const QSignalBlocker block(outline_);
    outline_->clear();
    // The list is left empty while it is not wanted. The check mark is tested as well because a
    // widget does not count as visible until its window is shown.
    if (!outline_->isVisible() && !action(QStringLiteral("actOutline"))->isChecked())
        return; // thumbnails are drawn when first shown
    for (int i = 0; i < pageCount(); ++i) {
        // At 14 dots per inch a Letter page comes to about 119 × 154 pixels, slightly above the 96
        // × 124 of the icon, so the thumbnail is reduced rather than enlarged.
        const QImage thumb = renderReportPage(prepared().Pages[static_cast<std::size_t>(i)], 14);
        // Passing the list as parent adds the item to it and makes the list its owner.
        auto *item = new QListWidgetItem(QIcon(QPixmap::fromImage(thumb)), QString::number(i + 1), outline_);
        item->setTextAlignment(Qt::AlignHCenter);
    }
    outline_->setCurrentRow(current_);
}

// Takes a page counted from 0 and limits it to the pages there are, so callers may pass one before
// the first or one past the last.
void TReportPreview::setCurrentPage(int page)
{
    if (pageCount() == 0)
        return;
    page = std::clamp(page, 0, pageCount() - 1);
    // The page is already drawn: the controls are brought in line, but the image and the scroll
    // position stay. find depends on this when the next match is on the same page.
    if (page == current_ && view_->sheetRect().isValid() && !cache_.empty()) {
        updateState();
        return;
    }
    current_ = page;
    // Drops the image of the page being left, so large images do not pile up while leafing through
    // a long report.
    cache_.clear();
    updateState();
    scroll_->verticalScrollBar()->setValue(0);
}

// Limits the zoom before comparing, so pushing past a limit does not redraw the page.
void TReportPreview::setZoom(double zoom)
{
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (std::fabs(zoom - zoom_) < 1e-9)
        return;
    zoom_ = zoom;
    cache_.clear();
    updateState();
}

// The tolerance keeps a zoom that equals a step, apart from rounding, from counting as below it;
// the command would then seem to do nothing.
void TReportPreview::zoomIn()
{
    for (double step : kZoomSteps)
        if (step > zoom_ + 1e-9) {
            setZoom(step);
            return;
        }
    setZoom(kMaxZoom);
}

// The mirror of zoomIn: from 0.25 no lower step is left, so it goes to the minimum of 0.1.
void TReportPreview::zoomOut()
{
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
        if (*it < zoom_ - 1e-9) {
            setZoom(*it);
            return;
        }
    setZoom(kMinZoom);
}

// Takes the smaller of the two ratios so that both sides fit. A Letter page at 96 dots per inch
// measures 816 × 1056 pixels at 100 %; in a room of 1000 × 700 the ratios are 1.23 and 0.66, and
// 0.66 is used.
void TReportPreview::fitPage()
{
    if (pageCount() == 0)
        return;
    const TReportPage &page = prepared().Pages[static_cast<std::size_t>(current_)];
    const QSize room = scroll_->viewport()->size() - QSize(2 * kPageMargin, 2 * kPageMargin);
    const double pxPerMm = screenDpi() / 25.4;
    setZoom(std::min(room.width() / (page.Width * pxPerMm), room.height() / (page.Height * pxPerMm)));
}

void TReportPreview::fitWidth()
{
    if (pageCount() == 0)
        return;
    const TReportPage &page = prepared().Pages[static_cast<std::size_t>(current_)];
    // Room for the vertical scroll bar is taken off whether or not it is showing. A page widened
    // to the window is often taller than it, and the bar then appearing would cover part of the
    // width and call up a horizontal bar too.
    const int bar = scroll_->verticalScrollBar()->sizeHint().width();
    const double room = scroll_->viewport()->width() - 2 * kPageMargin - bar;
    setZoom(room / (page.Width * screenDpi() / 25.4));
}

// Points into the prepared pages, so the result must not be kept across a new preparation. Null
// when there is no match or its position no longer exists.
const TReportItem *TReportPreview::foundItem() const
{
    if (foundPage_ < 0 || foundPage_ >= pageCount())
        return nullptr;
    const TReportPage &page = prepared().Pages[static_cast<std::size_t>(foundPage_)];
    if (foundIndex_ < 0 || foundIndex_ >= static_cast<int>(page.Items.size()))
        return nullptr;
    return &page.Items[static_cast<std::size_t>(foundIndex_)];
}

// Finds the next occurrence, shows its page and marks it; true when there is one. A match is
// remembered as page, item on the page and occurrence within the item, because one text can hold
// the word several times.
bool TReportPreview::find(const QString &text)
{
    if (text.isEmpty() || pageCount() == 0)
        return false;
    int page = current_;
    int index = -1;
    int match = -1;
    // The same text, in any letter case, continues after the last match. Another text starts at
    // the top of the page being shown.
    if (text.compare(findText_, Qt::CaseInsensitive) == 0 && foundPage_ >= 0) {
        page = foundPage_;
        index = foundIndex_;
        match = foundMatch_;
    }
    findText_ = text;
    const int count = pageCount();
    // One full round of the pages from the last occurrence found, then the
    // occurrences before it, up to itself.
    for (int step = 0; step <= count; ++step) {
        const int p = (page + step) % count;
        const auto &items = prepared().Pages[static_cast<std::size_t>(p)].Items;
        const int from = step == 0 ? std::max(index, 0) : 0;
        const int to = step == count ? index + 1 : static_cast<int>(items.size());
        for (int i = from; i < to; ++i) {
            const TReportItem &item = items[static_cast<std::size_t>(i)];
            if (item.ItemKind != TReportItem::Kind::Text || !item.PlainText.contains(text, Qt::CaseInsensitive))
                continue;
            const std::vector<QRectF> rects = reportTextMatches(item, text);
            // Within the item of the last match, the first visit starts one occurrence later and
            // the final visit stops at that occurrence. For other items all rectangles are tried.
            const int first = step == 0 && i == index ? match + 1 : 0;
            const int last = step == count && i == index ? match + 1 : static_cast<int>(rects.size());
            // The remembered occurrence can lie beyond the rectangles there are now, since the
            // text may have been edited since the last search; the smaller number is used.
            for (int m = first; m < std::min(last, static_cast<int>(rects.size())); ++m) {
                // The position is stored before the page changes, so that the view already paints
                // the new mark.
                foundPage_ = p;
                foundIndex_ = i;
                foundMatch_ = m;
                foundRect_ = rects[static_cast<std::size_t>(m)];
                setCurrentPage(p);
                view_->update();
                // Read after setCurrentPage, since the sheet takes the size of the page now shown.
                // The centre of the match is converted to widget pixels and scrolled into view
                // with 50 and 80 pixels of space around it.
                const QRect sheet = view_->sheetRect();
                const TReportPage &pg = prepared().Pages[static_cast<std::size_t>(p)];
                scroll_->ensureVisible(static_cast<int>(sheet.left() + foundRect_.center().x() * sheet.width() / pg.Width),
                                       static_cast<int>(sheet.top() + foundRect_.center().y() * sheet.height() / pg.Height), 50,
                                       80);
                return true;
            }
        }
    }
    // Forgets the last match, so the mark disappears and the next search starts from the page
    // shown.
    foundPage_ = foundIndex_ = foundMatch_ = -1;
    foundRect_ = QRectF();
    view_->update();
    Application().MessageBox(QStringLiteral("No se encontró el texto \"%1\".").arg(text), caption(), MB_OK | MB_ICONINFORMATION);
    return false;
}

void TReportPreview::toggleOutline()
{
    const bool show = action(QStringLiteral("actOutline"))->isChecked();
    outline_->setVisible(show);
    // Thumbnails are drawn again only if the number of entries differs. rebuildOutline leaves a
    // hidden list empty, so changes made while it was hidden lead to a new drawing here.
    if (show && outline_->count() != pageCount())
        rebuildOutline();
}

// Asks for a file to write and returns an empty string when the user cancels or refuses to replace
// an existing one. Nothing is written here; callers must test for the empty result.
QString TReportPreview::askSaveFile(const QString &dialogCaption, const QString &filters, const QString &suffix)
{
    QFileDialog dialog(this, dialogCaption, lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_, filters);
    dialog.setObjectName(QStringLiteral("dlgSave"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Overwriting is asked below, through the application object.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    const QString base = report_.Name.isEmpty() ? QStringLiteral("reporte") : report_.Name;
    dialog.selectFile(base + u'.' + suffix);
    if (Application().ShowModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    QString file = dialog.selectedFiles().constFirst();
    // Completed before the test for an existing file, so the question concerns the name that will
    // really be written: "ventas" becomes "ventas.pdf".
    if (QFileInfo(file).suffix().isEmpty())
        file += u'.' + suffix;
    // Remembered for the next dialog, here and in openDocument, even if the user then declines to
    // replace the file.
    lastFolder_ = QFileInfo(file).absolutePath();
    // No is the default button, so a hasty Enter keeps the existing file.
    if (QFileInfo::exists(file)
        && Application().MessageBox(
               QStringLiteral("El archivo \"%1\" ya existe.\n¿Desea reemplazarlo?").arg(QDir::toNativeSeparators(file)),
               caption(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2)
               != IDYES)
        return QString();
    return file;
}

// Fills the output arguments only when the dialog is accepted. An empty page list stands for the
// whole report, as in save, and dpi is left alone when no resolution is asked for.
bool TReportPreview::askExportOptions(const QString &dialogCaption, bool withResolution, std::vector<int> &pages, double &dpi,
                                      bool &openAfter)
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dlgExportOptions"));
    dialog.setWindowTitle(dialogCaption);
    auto *form = new QFormLayout(&dialog);
    auto *all = new QRadioButton(QStringLiteral("Todas"), &dialog);
    all->setObjectName(QStringLiteral("rbAll"));
    auto *current = new QRadioButton(QStringLiteral("Página actual"), &dialog);
    current->setObjectName(QStringLiteral("rbCurrent"));
    auto *range = new QRadioButton(QStringLiteral("Páginas:"), &dialog);
    range->setObjectName(QStringLiteral("rbRange"));
    auto *rangeText = new QLineEdit(&dialog);
    rangeText->setObjectName(QStringLiteral("edtRange"));
    rangeText->setPlaceholderText(QStringLiteral("1-3, 5"));
    all->setChecked(true);
    auto *rangeRow = new QHBoxLayout();
    rangeRow->addWidget(range);
    rangeRow->addWidget(rangeText, 1);
    form->addRow(QStringLiteral("Intervalo"), all);
    form->addRow(QString(), current);
    form->addRow(QString(), rangeRow);
    // Typing a range selects its option, so the text is not ignored by mistake. textEdited reacts
    // to the user's typing, not to changes from code.
    connect(rangeText, &QLineEdit::textEdited, range, [range] { range->setChecked(true); });
    QSpinBox *resolution = nullptr;
    if (withResolution) {
        resolution = new QSpinBox(&dialog);
        resolution->setObjectName(QStringLiteral("spnResolution"));
        resolution->setRange(36, 1200);
        resolution->setValue(150);
        resolution->setSuffix(QStringLiteral(" ppp"));
        form->addRow(QStringLiteral("Resolución"), resolution);
    }
    auto *open = new QCheckBox(QStringLiteral("Abrir después de exportar"), &dialog);
    open->setObjectName(QStringLiteral("chkOpenAfter"));
    form->addRow(QString(), open);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("btnsExport"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Parses the range once just to check it. On a faulty one the dialog stays open with the text
    // intact, so parsing the same text again after acceptance does not fail.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        if (range->isChecked()) {
            try {
                parsePageRange(rangeText->text(), pageCount());
            } catch (const EConvertError &) {
                Application().MessageBox(QStringLiteral("Indique páginas entre 1 y %1, por ejemplo \"1-3, 5\".").arg(pageCount()),
                                         dialogCaption, MB_OK | MB_ICONWARNING);
                rangeText->setFocus();
                return;
            }
        }
        dialog.accept();
    });
    if (Application().ShowModal(dialog) != QDialog::Accepted)
        return false;
    pages.clear();
    if (current->isChecked())
        pages.push_back(current_);
    else if (range->isChecked())
        pages = parsePageRange(rangeText->text(), pageCount());
    if (resolution)
        dpi = resolution->value();
    openAfter = open->isChecked();
    return true;
}

void TReportPreview::openFile(const QString &fileName)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(fileName)))
        Application().MessageBox(
            QStringLiteral("No se pudo abrir \"%1\" con el visor del sistema.").arg(QDir::toNativeSeparators(fileName)),
            caption(), MB_OK | MB_ICONWARNING);
}

// The dialog works on the same printer object that is filled in here, so the report's printer and
// paper are its starting values and the user's changes reach printReport.
void TReportPreview::print()
{
    if (pageCount() == 0)
        return;
    QPrinter printer(QPrinter::HighResolution);
    if (!report_.PageSetup.PrinterName.isEmpty())
        printer.setPrinterName(report_.PageSetup.PrinterName);
    printer.setPageLayout(report_.PageSetup.toPageLayout());
    printer.setDocName(caption());
    // Offers pages 1 to the last as the range, with the whole report chosen until the user decides
    // otherwise.
    printer.setFromTo(1, pageCount());
    printer.setPrintRange(QPrinter::AllPages);
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("dlgPrint"));
    dialog.setWindowTitle(QStringLiteral("Imprimir"));
    dialog.setMinMax(1, pageCount());
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCurrentPage
                      | QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize
                      | QAbstractPrintDialog::PrintCollateCopies);
    if (Application().ShowModal(dialog) != QDialog::Accepted)
        return;
    // The page shown is passed along because the dialog lets the user print the current page,
    // which the printer object cannot know.
    printReport(prepared(), printer, current_);
}

// Hands an existing PDF to the system's viewer; the report in this window stays as it is.
void TReportPreview::openDocument()
{
    QFileDialog dialog(this, QStringLiteral("Abrir documento"), lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_,
                       QStringLiteral("Documentos PDF (*.pdf)"));
    dialog.setObjectName(QStringLiteral("dlgOpen"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (Application().ShowModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().constFirst();
    // A name can be typed that is not a file; it is refused before the folder is remembered.
    if (!QFileInfo(file).isFile()) {
        Application().MessageBox(QStringLiteral("No existe el archivo \"%1\".").arg(QDir::toNativeSeparators(file)), caption(),
                                 MB_OK | MB_ICONWARNING);
        return;
    }
    lastFolder_ = QFileInfo(file).absolutePath();
    openFile(file);
}

void TReportPreview::save()
{
    if (pageCount() == 0)
        return;
    const QString pdfFilter = QStringLiteral("Documento PDF (*.pdf)");
    const QString pngFilter = QStringLiteral("Imágenes PNG (*.png)");
    const QString file =
        askSaveFile(QStringLiteral("Guardar"), pdfFilter + QStringLiteral(";;") + pngFilter, QStringLiteral("pdf"));
    if (file.isEmpty())
        return;
    // The suffix of the chosen name decides the format, not the filter selected in the dialog:
    // .png writes images at 150 dots per inch, any other suffix a PDF.
    if (QFileInfo(file).suffix().compare(u"png", Qt::CaseInsensitive) == 0)
        exportReportPng(prepared(), file, 150);
    else
        exportReportPdf(prepared(), file, {}, caption());
}

// Asks for the options first and the file second; cancelling either writes nothing. The dpi
// variable is there just for the shared dialog, which leaves it untouched for a PDF.
void TReportPreview::exportPdf()
{
    if (pageCount() == 0)
        return;
    std::vector<int> pages;
    double dpi = 0;
    bool openAfter = false;
    if (!askExportOptions(QStringLiteral("Exportar a PDF"), false, pages, dpi, openAfter))
        return;
    const QString file =
        askSaveFile(QStringLiteral("Exportar a PDF"), QStringLiteral("Documento PDF (*.pdf)"), QStringLiteral("pdf"));
    if (file.isEmpty())
        return;
    exportReportPdf(prepared(), file, pages, caption());
    if (openAfter)
        openFile(file);
}

void TReportPreview::exportPng()
{
    if (pageCount() == 0)
        return;
    std::vector<int> pages;
    double dpi = 150;
    bool openAfter = false;
    if (!askExportOptions(QStringLiteral("Exportar a PNG"), true, pages, dpi, openAfter))
        return;
    const QString file =
        askSaveFile(QStringLiteral("Exportar a PNG"), QStringLiteral("Imágenes PNG (*.png)"), QStringLiteral("png"));
    if (file.isEmpty())
        return;
    // The export may write several files; the first is the one opened afterwards.
    const QStringList written = exportReportPng(prepared(), file, dpi, pages);
    if (openAfter && !written.isEmpty())
        openFile(written.constFirst());
}

// Skips the options and exports the whole report as a PDF.
void TReportPreview::quickExport()
{
    if (pageCount() == 0)
        return;
    const QString file =
        askSaveFile(QStringLiteral("Exportación rápida a PDF"), QStringLiteral("Documento PDF (*.pdf)"), QStringLiteral("pdf"));
    if (file.isEmpty())
        return;
    exportReportPdf(prepared(), file, {}, caption());
}

void TReportPreview::pageSetup()
{
    // Our own dialog rather than the system's: it works without a printer
    // installed and speaks the report's millimetres.
    const TReportPageSetup before = report_.PageSetup;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dlgPageSetup"));
    dialog.setWindowTitle(QStringLiteral("Configurar página"));
    auto *form = new QFormLayout(&dialog);

    struct Paper {
        QString name;
        double width, height;
    };
    std::vector<Paper> papers = {
        {QStringLiteral("Carta (215,9 × 279,4 mm)"), 215.9, 279.4},
        {QStringLiteral("Oficio (215,9 × 330,2 mm)"), 215.9, 330.2},
        {QStringLiteral("Legal (215,9 × 355,6 mm)"), 215.9, 355.6},
        {QStringLiteral("A4 (210 × 297 mm)"), 210, 297},
        {QStringLiteral("A5 (148 × 210 mm)"), 148, 210},
    };
    int currentPaper = -1;
    // Half a millimetre of tolerance on both sides recognises rounded sizes: 216 × 279 is taken
    // for Carta, 0.1 and 0.4 mm off. Accepting the dialog then stores the listed size.
    for (std::size_t i = 0; i < papers.size(); ++i)
        if (std::fabs(papers[i].width - before.PaperWidth) < 0.5 && std::fabs(papers[i].height - before.PaperHeight) < 0.5)
            currentPaper = static_cast<int>(i);
    // A size that matches no entry gets one of its own, so confirming the dialog does not change
    // the paper unasked.
    if (currentPaper < 0) {
        papers.push_back({QStringLiteral("Actual (%1 × %2 mm)").arg(before.PaperWidth).arg(before.PaperHeight), before.PaperWidth,
                          before.PaperHeight});
        currentPaper = static_cast<int>(papers.size() - 1);
    }
    auto *paper = new QComboBox(&dialog);
    paper->setObjectName(QStringLiteral("cmbPaper"));
    for (const Paper &p : papers)
        paper->addItem(p.name);
    paper->setCurrentIndex(currentPaper);
    form->addRow(QStringLiteral("Papel"), paper);

    auto *portrait = new QRadioButton(QStringLiteral("Vertical"), &dialog);
    portrait->setObjectName(QStringLiteral("rbPortrait"));
    auto *landscape = new QRadioButton(QStringLiteral("Horizontal"), &dialog);
    landscape->setObjectName(QStringLiteral("rbLandscape"));
    (before.Landscape ? landscape : portrait)->setChecked(true);
    auto *orientation = new QHBoxLayout();
    orientation->addWidget(portrait);
    orientation->addWidget(landscape);
    form->addRow(QStringLiteral("Orientación"), orientation);

    // Adds a row with a margin box and returns it for chosen to read. The boxes hold 0 to 100 mm
    // in steps of a tenth, so a finer margin is rounded.
    auto margin = [&](const char *name, const QString &label, double value) {
        auto *box = new QDoubleSpinBox(&dialog);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(0, 100);
        box->setDecimals(1);
        box->setSuffix(QStringLiteral(" mm"));
        box->setValue(value);
        form->addRow(label, box);
        return box;
    };
    QDoubleSpinBox *left = margin("spnLeft", QStringLiteral("Margen izquierdo"), before.LeftMargin);
    QDoubleSpinBox *top = margin("spnTop", QStringLiteral("Margen superior"), before.TopMargin);
    QDoubleSpinBox *right = margin("spnRight", QStringLiteral("Margen derecho"), before.RightMargin);
    QDoubleSpinBox *bottom = margin("spnBottom", QStringLiteral("Margen inferior"), before.BottomMargin);

    // Starts from the old setup, so values the dialog does not offer, such as the printer name,
    // are carried over.
    auto chosen = [&] {
        TReportPageSetup s = before;
        const Paper &p = papers[static_cast<std::size_t>(std::max(0, paper->currentIndex()))];
        s.PaperWidth = p.width;
        s.PaperHeight = p.height;
        s.Landscape = landscape->isChecked();
        s.LeftMargin = left->value();
        s.TopMargin = top->value();
        s.RightMargin = right->value();
        s.BottomMargin = bottom->value();
        return s;
    };
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("btnsPageSetup"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const TReportPageSetup s = chosen();
        // The setup must leave 20 mm in both directions. A5 held upright is 148 mm wide; margins
        // of 70 and 60 would leave 18 and are refused, with the dialog still open.
        if (s.printableWidth() < 20 || s.printableHeight() < 20) {
            Application().MessageBox(QStringLiteral("Los márgenes no dejan espacio para imprimir en el papel elegido."),
                                     dialog.windowTitle(), MB_OK | MB_ICONWARNING);
            return;
        }
        dialog.accept();
    });
    if (Application().ShowModal(dialog) != QDialog::Accepted)
        return;
    const TReportPageSetup after = chosen();
    // Without a change the report is not prepared again, which also preserves texts the user has
    // edited in this preview.
    if (after == before)
        return;
    report_.PageSetup = after;
    try {
        report_.Prepare();
    } catch (...) {
        // The new page does not take the report: back to the one that did.
        report_.PageSetup = before;
        // A failed Prepare keeps no pages, so the old setup has to be prepared anew before the
        // error goes on to the caller. Otherwise the window would be left without a report.
        report_.Prepare();
        throw;
    }
    // The items have been laid out again, so the old match points nowhere useful. With foundPage_
    // negative, the next search starts from the page shown.
    foundPage_ = foundIndex_ = -1;
    refresh();
}

// Can be called from the menu or from code. Checking one action unchecks the other through their
// group.
void TReportPreview::setTool(TPreviewTool tool)
{
    tool_ = tool;
    action(tool == TPreviewTool::Hand ? QStringLiteral("actToolHand") : QStringLiteral("actToolMagnifier"))->setChecked(true);
    view_->updateCursor();
}

void TReportPreview::setEditing(bool on)
{
    editing_ = on;
    QAction *a = action(QStringLiteral("actEdit"));
    if (a->isChecked() != on) {
        // The button reports through toggled; unblocked, setting its mark would call this method
        // again.
        const QSignalBlocker block(a);
        a->setChecked(on);
    }
    view_->updateCursor();
}

// While editing, the tools are out of action: a left click opens the text and other buttons do
// nothing. Otherwise just the magnifier reacts here, since the hand takes its left clicks in the
// view.
void TReportPreview::pageClicked(const QPointF &pointMm, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (editing_) {
        if (button == Qt::LeftButton)
            editTextAt(pointMm);
        return;
    }
    if (tool_ != TPreviewTool::Magnifier)
        return;
    // Tested before the plain left button, as Shift with the left button would otherwise zoom in.
    if (button == Qt::RightButton || (button == Qt::LeftButton && (modifiers & Qt::ShiftModifier)))
        zoomOut();
    else if (button == Qt::LeftButton)
        zoomIn();
}

// Lets the user change one printed text and returns true if it was replaced. The change goes into
// the prepared page, not into the report's bands, so it appears in what is printed or exported
// from this preparation and is gone after the next one.
bool TReportPreview::editTextAt(const QPointF &pointMm)
{
    if (pageCount() == 0)
        return false;
    // Reaches the prepared pages directly because Prepared() gives them as const.
    TReportPage &page = report_.prepared_.Pages[static_cast<std::size_t>(current_)];
    // The topmost text under the point: items are painted in order.
    TReportItem *item = nullptr;
    for (TReportItem &i : page.Items)
        if (i.ItemKind == TReportItem::Kind::Text && i.Rect.contains(pointMm))
            item = &i;
    if (!item)
        return false;

    // A piece of a text split across pages is edited as the reader sees it;
    // a whole text keeps its formatting markers.
    const bool piece = item->TextOffset > 0 || item->TextHeight >= 0;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dlgEditText"));
    dialog.setWindowTitle(QStringLiteral("Editar texto"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *text = new QPlainTextEdit(&dialog);
    text->setObjectName(QStringLiteral("memText"));
    text->setPlainText(piece || !item->Html ? item->PlainText : item->Markup);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("btnsEditText"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(480, 240);
    if (Application().ShowModal(dialog) != QDialog::Accepted)
        return false;

    const QString edited = text->toPlainText();
    // The markers of the complete text no longer fit a piece of it, so the piece becomes plain
    // text; tags typed into it print as written.
    if (piece)
        item->Html = false;
    item->Markup = edited;
    // Kept in step with Markup, since find searches PlainText.
    item->PlainText = reportPlainText(edited, item->Html);
    // A piece used to show a window into a longer text. The edited text stands on its own, so it
    // is shown whole from its beginning.
    item->TextOffset = 0;
    item->TextHeight = -1;
    // The drawn page still shows the old text. It has to be dropped before updateState, which
    // would otherwise take it from the cache again.
    cache_.clear();
    rebuildOutline();
    updateState();
    return true;
}

} // namespace platform
