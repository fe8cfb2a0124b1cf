/*
 * Sets the picker button's look and passes clicks to OnClick, which is looked up at click time;
 * while unset, clicks do nothing.
 */
#include "TVPField.h"

#include "platform/ui/Application.h"

#include <QStyle>

TVPField::TVPField(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("VPField"));
    setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    setToolTip(QStringLiteral("Seleccionar de la lista"));
    setAutoRaise(true);
    platform::connectGuarded(this, &QToolButton::clicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
}
