#pragma once
// The hourglass over the whole program while a blocking call runs on the
// user-interface thread; nested holders keep it until the outermost ends.

#include <QApplication>
#include <QCursor>

namespace platform {

class WaitCursor {
public:
    WaitCursor()
    {
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            active_ = true;
        }
    }
    ~WaitCursor()
    {
        if (active_ && QCoreApplication::instance())
            QApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    bool active_ = false;
};

} // namespace platform
