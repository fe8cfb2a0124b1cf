/*
 * Composes a process's notes into one message: a fixed sentence replaces blank notes, and the
 * form's name, when set, follows in parentheses.
 */
#include "TVNotas.h"

#include "platform/ui/Application.h"

TVNotas::TVNotas(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("VNotas"));
    setVisible(false);
}

void TVNotas::Mostrar() const
{
    QString texto = notas_.trimmed().isEmpty() ? QStringLiteral("No hay notas registradas para este proceso.") : notas_;
    if (!forma_.isEmpty())
        texto += QStringLiteral("\n\n(") + forma_ + u')';
    platform::Application().MessageBox(texto, tituloForma_, platform::MB_OK | platform::MB_ICONINFORMATION);
}
