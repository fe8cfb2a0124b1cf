/*
 * Limits the navigator's initial buttons to the four that move between rows.
 */
#include "TVNavegador.h"

using namespace platform;

TVNavegador::TVNavegador(QWidget *parent) : TDBNavigator(parent)
{
    setObjectName(QStringLiteral("VNavegador"));
    SetVisibleButtons(navigateButton(nbFirst) | navigateButton(nbPrior) | navigateButton(nbNext) | navigateButton(nbLast));
}
