/*
 * Answers the model's colour questions for each cell: OnCellRole leads to rolDeCelda, which picks
 * the background or text colour from the row and the model's current row. The setters store a
 * colour and repaint the viewport.
 */
#include "TVelmoDBgrid.h"

#include <QPalette>

using namespace platform;

TVelmoDBgrid::TVelmoDBgrid(QWidget *parent)
    : TDBGrid(parent), filaA_(Qt::white), filaB_(palette().color(QPalette::ToolTipBase)),
      foco_(palette().color(QPalette::Highlight))
{
    setObjectName(QStringLiteral("VelmoDBgrid"));
    // The model's colours take the place of the view's own alternation and
    // selection highlight, so every row shows the grid's colours.
    setAlternatingRowColors(false);
    QPalette p = palette();
    // foco_ read the Highlight colour in the initialiser list, which has to happen before this
    // line makes that palette entry transparent.
    p.setColor(QPalette::Highlight, Qt::transparent);
    p.setColor(QPalette::HighlightedText, p.color(QPalette::Text));
    setPalette(p);
    gridModel()->OnCellRole = [this](int row, int, int role) { return rolDeCelda(row, role); };
}

void TVelmoDBgrid::SetColorFilaA(const QColor &c)
{
    filaA_ = c;
    viewport()->update();
}

void TVelmoDBgrid::SetColorFilaB(const QColor &c)
{
    filaB_ = c;
    viewport()->update();
}

void TVelmoDBgrid::SetColorFoco(const QColor &c)
{
    foco_ = c;
    viewport()->update();
}

QColor TVelmoDBgrid::colorDeFila(int row) const
{
    if (row == gridModel()->currentRow())
        return foco_;
    return row % 2 == 0 ? filaA_ : filaB_;
}

QColor TVelmoDBgrid::colorDeTexto(int row) const
{
    // Lightness runs from 0 to 255: a focus colour at 127 gets white text, one at 128 gets black.
    if (row == gridModel()->currentRow())
        return foco_.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
    return palette().color(QPalette::Text);
}

QVariant TVelmoDBgrid::rolDeCelda(int row, int role) const
{
    if (role == Qt::BackgroundRole)
        return colorDeFila(row);
    if (role == Qt::ForegroundRole)
        return colorDeTexto(row);
    return {};
}
