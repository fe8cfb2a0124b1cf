#pragma once
// The suite's navigator: the platform's navigator showing first, prior, next
// and last unless told otherwise.

#include "platform/ui/DBNavigator.h"

class TVNavegador : public platform::TDBNavigator {
    Q_OBJECT
public:
    explicit TVNavegador(QWidget *parent = nullptr);
};
