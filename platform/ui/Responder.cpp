#include "platform/ui/Responder.h"

#include "platform/ui/Application.h"

#include <QCoreApplication>
#include <QDialog>
#include <QObject>

namespace platform {
namespace {

const char *const kHookName = "platform.ui.responder";

// Lives as a child of the Qt application object; the other modules of the
// process reach it by name and call it through the meta-object system, so no
// C++ symbol has to cross a library boundary.
class ResponderHook : public QObject {
    Q_OBJECT
public:
    MessageBoxResponder messageBox;
    DialogResponder dialog;

    // 0 (no button has that identifier) when no responder is installed.
    Q_INVOKABLE int answerMessageBox(const QString &text, const QString &caption, uint flags)
    {
        if (!messageBox)
            return 0;
        // Own copies: texts of a plug-in may point into its code, which can
        // be unloaded while a test still holds what it captured.
        return messageBox(
            MessageBoxCall{QString(text.constData(), text.size()), QString(caption.constData(), caption.size()), flags});
    }
    Q_INVOKABLE bool hasDialog() const { return bool(dialog); }
    Q_INVOKABLE bool answerDialog(QObject *target)
    {
        auto *d = qobject_cast<QDialog *>(target);
        if (!dialog || !d)
            return false;
        dialog(*d);
        return true;
    }
};

QObject *findHook()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    return app->findChild<QObject *>(QString::fromLatin1(kHookName), Qt::FindDirectChildrenOnly);
}

ResponderHook *ownHook(bool create)
{
    QObject *found = findHook();
    if (auto *hook = qobject_cast<ResponderHook *>(found))
        return hook;
    if (found) {
        // Installed by another module of the process: replace it with ours.
        delete found;
    }
    if (!create || !QCoreApplication::instance())
        return nullptr;
    auto *hook = new ResponderHook;
    hook->setObjectName(QString::fromLatin1(kHookName));
    hook->setParent(QCoreApplication::instance());
    return hook;
}

void dropIfIdle(ResponderHook *hook)
{
    if (hook && !hook->messageBox && !hook->dialog)
        delete hook;
}

} // namespace

void setMessageBoxResponder(MessageBoxResponder responder)
{
    ResponderHook *hook = ownHook(bool(responder));
    if (!hook)
        return;
    hook->messageBox = std::move(responder);
    dropIfIdle(hook);
}

void setDialogResponder(DialogResponder responder)
{
    ResponderHook *hook = ownHook(bool(responder));
    if (!hook)
        return;
    hook->dialog = std::move(responder);
    dropIfIdle(hook);
}

bool answerMessageBox(const MessageBoxCall &call, int &answer)
{
    QObject *hook = findHook();
    if (!hook)
        return false;
    int value = 0;
    QMetaObject::invokeMethod(hook, "answerMessageBox", Qt::DirectConnection, Q_RETURN_ARG(int, value), Q_ARG(QString, call.text),
                              Q_ARG(QString, call.caption), Q_ARG(uint, call.flags));
    if (value == 0)
        return false;
    answer = value;
    return true;
}

bool dialogResponderInstalled()
{
    QObject *hook = findHook();
    bool installed = false;
    if (hook)
        QMetaObject::invokeMethod(hook, "hasDialog", Qt::DirectConnection, Q_RETURN_ARG(bool, installed));
    return installed;
}

bool answerDialog(QDialog &dialog)
{
    QObject *hook = findHook();
    if (!hook)
        return false;
    bool answered = false;
    QMetaObject::invokeMethod(hook, "answerDialog", Qt::DirectConnection, Q_RETURN_ARG(bool, answered),
                              Q_ARG(QObject *, &dialog));
    return answered;
}

ScopedMessageBoxCapture::ScopedMessageBoxCapture()
{
    setMessageBoxResponder([this](const MessageBoxCall &call) {
        calls_.push_back(call);
        if (!answers_.empty()) {
            int answer = answers_.front();
            answers_.pop_front();
            return answer;
        }
        return messageBoxButtons(call.flags).front();
    });
}

ScopedMessageBoxCapture::~ScopedMessageBoxCapture()
{
    setMessageBoxResponder({});
}

ScopedDialogResponder::ScopedDialogResponder(DialogResponder responder)
{
    setDialogResponder(std::move(responder));
}

ScopedDialogResponder::~ScopedDialogResponder()
{
    setDialogResponder({});
}

} // namespace platform

#include "Responder.moc"
