/*
 * Keeps codigos_ beside the combo's own items and matches the two by index, while guarded
 * connections pass Qt's signals on to OnClick and OnChange.
 */
#include "TVsCmbCodigo.h"

#include "platform/ui/Application.h"

TVsCmbCodigo::TVsCmbCodigo(QWidget *parent) : QComboBox(parent)
{
    setObjectName(QStringLiteral("VsCmbCodigo"));
    setEditable(false);
    platform::connectGuarded(this, &QComboBox::activated, this, [this] {
        if (OnClick)
            OnClick(this);
    });
    platform::connectGuarded(this, &QComboBox::currentIndexChanged, this, [this] {
        if (OnChange)
            OnChange(this);
    });
}

QStringList TVsCmbCodigo::Items() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << itemText(i);
    return out;
}

void TVsCmbCodigo::SetItems(const QStringList &items)
{
    clear();
    addItems(items);
}

void TVsCmbCodigo::Agregar(const QString &item, const QString &codigo)
{
    // Codes stay aligned with the items even when items were added alone.
    while (codigos_.size() < count())
        codigos_ << QString();
    codigos_ << codigo;
    // Adding the first item to an empty box selects it and fires OnChange, so its code must
    // already be in codigos_.
    addItem(item);
}

void TVsCmbCodigo::Limpiar()
{
    codigos_.clear();
    clear();
}

QString TVsCmbCodigo::Codigo() const
{
    return codigos_.value(currentIndex());
}

bool TVsCmbCodigo::SetCodigo(const QString &codigo)
{
    const int at = codigos_.indexOf(codigo);
    // With duplicate codes the first one wins; a code beyond the items, say index 3 with 3 items,
    // counts as not found.
    if (at < 0 || at >= count()) {
        setCurrentIndex(-1);
        return false;
    }
    setCurrentIndex(at);
    return true;
}
