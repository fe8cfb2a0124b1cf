#pragma once
// The code combo box: the user sees descriptive items while the program works
// with a parallel list of codes, entry i of Codigos() belonging to item i.

#include <QComboBox>
#include <QStringList>

#include <functional>

class TVsCmbCodigo : public QComboBox {
    Q_OBJECT
public:
    explicit TVsCmbCodigo(QWidget *parent = nullptr);

    // The visible items.
    QStringList Items() const;
    void SetItems(const QStringList &items);
    // The codes, parallel to the items. Changed through the reference, the
    // list is read again each time a code is asked for.
    QStringList &Codigos() { return codigos_; }
    const QStringList &Codigos() const { return codigos_; }
    void SetCodigos(const QStringList &codes) { codigos_ = codes; }

    // Adds an item with its code.
    void Agregar(const QString &item, const QString &codigo);
    // Empties items and codes.
    void Limpiar();

    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index) { setCurrentIndex(index); }
    // Code of the selected item; empty without a selection or a code for it.
    QString Codigo() const;
    QString CodigoDe(int index) const { return codigos_.value(index); }
    // Selects the item of a code; false (and no selection) when no item has it.
    bool SetCodigo(const QString &codigo);

    int DropDownCount() const { return maxVisibleItems(); }
    void SetDropDownCount(int count) { setMaxVisibleItems(count); }

    // The user picked an item (not when the program changes the selection).
    std::function<void(QObject *sender)> OnClick;
    // The selection changed, by the user or the program.
    std::function<void(QObject *sender)> OnChange;

private:
    QStringList codigos_;
};
