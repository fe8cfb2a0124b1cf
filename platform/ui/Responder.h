#pragma once
// Answers message boxes and modal dialogs without a person: tests install a
// responder, and every application object of the process (the host's and each
// plug-in's) routes its message boxes and modal dialogs through it. The
// responder is kept on the process's Qt application object, which all modules
// share, so a plug-in loaded with dlopen answers to the same responder.

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class QDialog;

namespace platform {

struct MessageBoxCall {
    QString text;
    QString caption;
    uint32_t flags = 0;
};

// Answers a message box with a button identifier (IDOK, IDYES...).
using MessageBoxResponder = std::function<int(const MessageBoxCall &)>;
// Drives a dialog that is showing (fills it, clicks its buttons, calls done());
// a dialog still open afterwards is rejected.
using DialogResponder = std::function<void(QDialog &)>;

// Installs (or, with an empty function, removes) the process-wide responders.
void setMessageBoxResponder(MessageBoxResponder responder);
void setDialogResponder(DialogResponder responder);

// Asked by the application objects; false when no responder is installed.
bool answerMessageBox(const MessageBoxCall &call, int &answer);
bool dialogResponderInstalled();
bool answerDialog(QDialog &dialog);

// Records every message box shown while it lives and answers each with the
// next queued answer, or with the first button its flags offer.
class ScopedMessageBoxCapture {
public:
    ScopedMessageBoxCapture();
    ~ScopedMessageBoxCapture();
    ScopedMessageBoxCapture(const ScopedMessageBoxCapture &) = delete;
    ScopedMessageBoxCapture &operator=(const ScopedMessageBoxCapture &) = delete;

    void queueAnswer(int answer) { answers_.push_back(answer); }
    const std::vector<MessageBoxCall> &calls() const { return calls_; }
    void clear() { calls_.clear(); }

private:
    std::vector<MessageBoxCall> calls_;
    std::deque<int> answers_;
};

// Drives every modal dialog shown while it lives.
class ScopedDialogResponder {
public:
    explicit ScopedDialogResponder(DialogResponder responder);
    ~ScopedDialogResponder();
    ScopedDialogResponder(const ScopedDialogResponder &) = delete;
    ScopedDialogResponder &operator=(const ScopedDialogResponder &) = delete;
};

} // namespace platform
