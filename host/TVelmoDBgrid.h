#pragma once
// The striped grid: the platform's data-bound grid painting rows alternately
// in ColorFilaA and ColorFilaB and the current record in ColorFoco.

#include "platform/ui/DBGrid.h"

#include <QColor>

class TVelmoDBgrid : public platform::TDBGrid {
    Q_OBJECT
public:
    explicit TVelmoDBgrid(QWidget *parent = nullptr);

    QColor ColorFilaA() const { return filaA_; }
    void SetColorFilaA(const QColor &c);
    QColor ColorFilaB() const { return filaB_; }
    void SetColorFilaB(const QColor &c);
    QColor ColorFoco() const { return foco_; }
    void SetColorFoco(const QColor &c);

    // Background and text colour of a row as the grid paints it.
    QColor colorDeFila(int row) const;
    QColor colorDeTexto(int row) const;

private:
    QVariant rolDeCelda(int row, int role) const;

    QColor filaA_;
    QColor filaB_;
    QColor foco_;
};
