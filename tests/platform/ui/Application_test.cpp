/*
 * Exercises the application object of the UI layer: message boxes, the display of exceptions,
 * ownership of created objects, the host window, modal dialogs and the wait cursor. Where a person
 * would have to answer, a scoped object records the box or drives the dialog, or a zero-delay
 * timer acts from inside the modal loop. Application() gives one shared object, so tests that
 * change its title or OnException put them back; the ownership and dialog tests build their own
 * TApplication. Destructors of the logged classes write to gLog, which must point to a live vector
 * whenever such an object dies.
 */
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "platform/ui/WaitCursor.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace platform;

namespace {

// ---------------------------------------------------------------- message boxes

TEST(MessageBoxCapture, RecordsEveryCallAndAnswersFromTheQueue)
{
    // While this object lives, MessageBox records the call and returns at once instead of waiting
    // for a person.
    ScopedMessageBoxCapture capture;
    // One answer for three calls: the first call uses it up, and the other two show what happens
    // with an empty queue.
    capture.queueAnswer(IDNO);
    EXPECT_EQ(Application().MessageBox(QStringLiteral("¿Continuar?"), QStringLiteral("Proceso"), MB_YESNO | MB_ICONQUESTION),
              IDNO);
    // Queue empty: the first button the flags offer.
    EXPECT_EQ(Application().MessageBox(QStringLiteral("Listo"), QStringLiteral("Proceso"), MB_OK | MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(Application().MessageBox(QStringLiteral("x"), QStringLiteral("c"), MB_RETRYCANCEL), IDRETRY);

    // Asserted rather than expected, because the lines below index into the list.
    ASSERT_EQ(capture.calls().size(), 3u);
    EXPECT_EQ(capture.calls()[0].text, QStringLiteral("¿Continuar?"));
    EXPECT_EQ(capture.calls()[0].caption, QStringLiteral("Proceso"));
    EXPECT_EQ(capture.calls()[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(capture.calls()[1].flags, MB_OK | MB_ICONINFORMATION);
}

// A capture that outlived its scope would swallow the boxes of later tests.
TEST(MessageBoxCapture, EndsWithItsScope)
{
    {
        ScopedMessageBoxCapture capture;
    }
    int answer = 0;
    // False means nobody took the call, so answer carries no result.
    EXPECT_FALSE(answerMessageBox(MessageBoxCall{QStringLiteral("t"), QStringLiteral("c"), MB_OK}, answer));
}

// One row of the table below: the flags to pass, what the simulated person does, and what the box
// must then show and return.
struct RealBoxCase {
    const char *name;
    uint32_t flags;
    QMessageBox::StandardButton click; // NoButton: press Esc
    int expected;
    QMessageBox::Icon icon;
    QMessageBox::StandardButton defaultButton;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const RealBoxCase &c, std::ostream *os)
{
    *os << c.name;
}

class RealMessageBox : public ::testing::TestWithParam<RealBoxCase> {};

// Without a responder the application object shows a real box; a timer plays
// the person and checks what the box offers.
TEST_P(RealMessageBox, ButtonsIconsAndAnswers)
{
    const RealBoxCase c = GetParam();
    // The box is gone once MessageBox returns, so the timer copies what it sees into these locals
    // and the checks come afterwards.
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QMessageBox::StandardButton seenDefault = QMessageBox::NoButton;
    QString seenText, seenCaption;
    int buttonCount = 0;
    // Queued before the box exists, the timer fires once the box runs its own event loop, when it
    // is already the active modal widget. Queued after the call it would come too late, since
    // MessageBox blocks.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The assertion leaves only the lambda, not the test, but it keeps the lines below from
        // using a null box.
        ASSERT_NE(box, nullptr);
        seenIcon = box->icon();
        seenText = box->text();
        seenCaption = box->windowTitle();
        seenDefault = box->standardButton(box->defaultButton());
        buttonCount = int(box->buttons().size());
        if (c.click != QMessageBox::NoButton) {
            box->button(c.click)->click();
        } else {
            // Sent straight to the box, so the test does not depend on which window has the
            // keyboard focus.
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &esc);
        }
    });
    const int answer = Application().MessageBox(QStringLiteral("Texto"), QStringLiteral("Título"), c.flags);
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(seenIcon, c.icon);
    EXPECT_EQ(seenText, QStringLiteral("Texto"));
    EXPECT_EQ(seenCaption, QStringLiteral("Título"));
    EXPECT_EQ(seenDefault, c.defaultButton);
    // Ties the real box to messageBoxButtons, so the two cannot disagree on how many buttons a set
    // of flags offers.
    EXPECT_EQ(buttonCount, int(messageBoxButtons(c.flags).size()));
}

// The less obvious rows: Esc on a box with just OK returns IDOK, while Esc on Yes/No/Cancel
// returns IDCANCEL. MB_DEFBUTTON2 on Yes/No makes No the default. MB_DEFBUTTON3 on a box with one
// button points past the end, and the default falls back to OK.
INSTANTIATE_TEST_SUITE_P(
    Flags, RealMessageBox,
    ::testing::Values(
        RealBoxCase{"OkInformation", MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, IDOK, QMessageBox::Information,
                    QMessageBox::Ok},
        RealBoxCase{"OkEscape", MB_OK | MB_ICONERROR, QMessageBox::NoButton, IDOK, QMessageBox::Critical, QMessageBox::Ok},
        RealBoxCase{"YesNoNo", MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO, QMessageBox::Question, QMessageBox::Yes},
        RealBoxCase{"YesNoDefaultSecond", MB_YESNO | MB_DEFBUTTON2, QMessageBox::Yes, IDYES, QMessageBox::NoIcon,
                    QMessageBox::No},
        RealBoxCase{"YesNoCancelEscape", MB_YESNOCANCEL | MB_ICONWARNING, QMessageBox::NoButton, IDCANCEL, QMessageBox::Warning,
                    QMessageBox::Yes},
        RealBoxCase{"OkCancel", MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL, QMessageBox::NoIcon, QMessageBox::Ok},
        RealBoxCase{"AbortRetryIgnore", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, QMessageBox::Retry, IDRETRY, QMessageBox::NoIcon,
                    QMessageBox::Ignore},
        RealBoxCase{"DefaultPastTheButtons", MB_OK | MB_DEFBUTTON3, QMessageBox::Ok, IDOK, QMessageBox::NoIcon, QMessageBox::Ok}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- error display and guard

struct GuardCase {
    const char *name;
    // Has to throw; a normal return would set the flag that the test expects to stay false.
    std::function<void()> thrower;
    // False for an exception that guard must swallow without a box; text is then not looked at.
    bool shown;
    QString text;
};

void PrintTo(const GuardCase &c, std::ostream *os)
{
    *os << c.name;
}

class Guard : public ::testing::TestWithParam<GuardCase> {};

// Runs one throwing function inside guard and checks the box it leads to: the exception's text,
// the application title as caption, and an error icon with OK.
TEST_P(Guard, TurnsAnExceptionIntoTheErrorDisplay)
{
    const GuardCase &c = GetParam();
    ScopedMessageBoxCapture capture;
    Application().SetTitle(QStringLiteral("Proceso Mantenimiento de Tablas"));
    // Stays false if the exception really left the handler at the throw.
    bool after = false;
    Application().guard([&] {
        c.thrower();
        after = true;
    });
    // Cleared before the checks, because the title belongs to the shared object and a failed
    // assertion would return early.
    Application().SetTitle(QString());
    EXPECT_FALSE(after);
    if (!c.shown) {
        EXPECT_TRUE(capture.calls().empty());
        return;
    }
    ASSERT_EQ(capture.calls().size(), 1u);
    EXPECT_EQ(capture.calls()[0].text, c.text);
    EXPECT_EQ(capture.calls()[0].caption, QStringLiteral("Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(capture.calls()[0].flags, MB_OK | MB_ICONERROR);
}

// Platform and standard exceptions show their own message. A thrown int carries none, so it gets
// the fixed text. EAbort ends the operation quietly.
INSTANTIATE_TEST_SUITE_P(
    Errors, Guard,
    ::testing::Values(GuardCase{"PlatformError",
                                [] { throw EDatabaseError(QStringLiteral("Error al Borrar el Log de Errores: sin conexión")); },
                                true, QStringLiteral("Error al Borrar el Log de Errores: sin conexión")},
                      GuardCase{"StandardError", [] { throw std::runtime_error("disco lleno"); }, true,
                                QStringLiteral("disco lleno")},
                      GuardCase{"UnknownError", [] { throw 42; }, true, QStringLiteral("Se produjo un error no identificado.")},
                      GuardCase{"SilentAbort", [] { throw EAbort(QStringLiteral("fin")); }, false, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GuardOnException, ReplacesTheStandardDisplay)
{
    ScopedMessageBoxCapture capture;
    QString seen;
    // The handler refers to the local seen, so it has to be removed before this test returns.
    // Rethrowing the pointer is how it gets back to the typed exception.
    Application().OnException = [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const Exception &ex) {
            seen = ex.message();
        }
    };
    Application().guard([] { throw EConvertError(QStringLiteral("'x' no es un entero")); });
    Application().OnException = nullptr;
    EXPECT_EQ(seen, QStringLiteral("'x' no es un entero"));
    // With a handler installed, the error box must not appear as well.
    EXPECT_TRUE(capture.calls().empty());
}

// Has no Q_OBJECT because it declares no signals or slots; connecting by member pointer works
// without it.
class Receiver : public QObject {
public:
    int calls = 0;
    void fail()
    {
        ++calls;
        throw Exception(QStringLiteral("desde el miembro"));
    }
};

TEST(ConnectGuarded, HandlersNeverLetAnExceptionIntoTheEventLoop)
{
    ScopedMessageBoxCapture capture;
    QPushButton button;
    int lambdaCalls = 0;
    // clicked(bool) into a handler that takes nothing.
    connectGuarded(&button, &QPushButton::clicked, &button, [&] {
        ++lambdaCalls;
        throw Exception(QStringLiteral("desde la lambda"));
    });
    // Starts as true so that false afterwards proves the handler ran and received the argument of
    // a button that is not checkable.
    bool checkedSeen = true;
    connectGuarded(&button, &QPushButton::clicked, &button, [&](bool checked) { checkedSeen = checked; });
    // Held by a unique_ptr so the test can destroy the receiver while the button lives on.
    auto receiver = std::make_unique<Receiver>();
    connectGuarded(&button, &QPushButton::clicked, receiver.get(), &Receiver::fail);

    // click() emits synchronously and the handlers run in the order they were connected. The first
    // one throws, yet the other two must still run.
    button.click();
    EXPECT_EQ(lambdaCalls, 1);
    EXPECT_FALSE(checkedSeen);
    EXPECT_EQ(receiver->calls, 1);
    // Two boxes for three handlers, since the middle one throws nothing.
    ASSERT_EQ(capture.calls().size(), 2u);
    EXPECT_EQ(capture.calls()[0].text, QStringLiteral("desde la lambda"));
    EXPECT_EQ(capture.calls()[1].text, QStringLiteral("desde el miembro"));

    receiver.reset();
    button.click(); // the member handler went with its receiver
    EXPECT_EQ(lambdaCalls, 2);
    // Two boxes from the first click plus one from the lambda on the second.
    EXPECT_EQ(capture.calls().size(), 3u);
}

// ---------------------------------------------------------------- ownership

std::vector<QString> *gLog = nullptr;

// Reports its own destruction by name, which lets a test check both the order and that it happened
// once. gLog must be set by then.
class LoggedForm : public QWidget {
public:
    explicit LoggedForm(QString name) : name_(std::move(name)) {}
    ~LoggedForm() override { gLog->push_back(name_); }

private:
    QString name_;
};

class LoggedModule { // a plain data module, no QObject
public:
    explicit LoggedModule(QString name) : name_(std::move(name)) {}
    ~LoggedModule() { gLog->push_back(name_); }

private:
    QString name_;
};

// Throws from its constructor, so CreateForm never has a finished object to own.
class Failing : public QObject {
public:
    Failing() { throw Exception(QStringLiteral("no se pudo crear")); }
};

class Ownership : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLog = &log;
        ASSERT_EQ(app.ownedCount(), 0u);
    }
    void TearDown() override
    {
        // Has to run before gLog is cleared: the freed objects log through it, and the destructor
        // of app would come too late.
        app.FreeAll();
        gLog = nullptr;
    }
    std::vector<QString> log;
    TApplication app;
};

// Mixes QObject forms with plain modules to show that both share one list and one order.
TEST_F(Ownership, FreeAllGoesInReverseOrderOfCreation)
{
    app.CreateForm<LoggedModule>(QStringLiteral("DtmGnLibre"));
    app.CreateForm<LoggedForm>(QStringLiteral("DtmGnPmtab"));
    app.CreateForm<LoggedForm>(QStringLiteral("FrmGnPmtab"));
    app.CreateForm<LoggedModule>(QStringLiteral("Captura"));
    EXPECT_EQ(app.ownedCount(), 4u);
    app.FreeAll();
    EXPECT_EQ(log, (std::vector<QString>{"Captura", "FrmGnPmtab", "DtmGnPmtab", "DtmGnLibre"}));
    EXPECT_EQ(app.ownedCount(), 0u);
}

TEST_F(Ownership, ExplicitFreeOnlyOnceAndOnlyWhatItOwns)
{
    auto *form = app.CreateForm<LoggedForm>(QStringLiteral("form"));
    auto *module = app.CreateForm<LoggedModule>(QStringLiteral("module"));
    EXPECT_TRUE(app.owns(form));
    EXPECT_TRUE(app.Free(module));
    EXPECT_FALSE(app.Free(module)); // a stale reference is not freed again
    EXPECT_FALSE(app.owns(module));
    // Lives on the stack, so a Free that accepted it would destroy it twice. It is still alive
    // when the log is checked, which is why its name is missing there.
    LoggedForm stranger(QStringLiteral("stranger"));
    EXPECT_FALSE(app.Free(&stranger));
    EXPECT_FALSE(app.Free(static_cast<LoggedForm *>(nullptr)));
    EXPECT_EQ(log, std::vector<QString>{"module"});
    EXPECT_EQ(app.ownedCount(), 1u);
}

TEST_F(Ownership, AFormDestroyedElsewhereLeavesTheList)
{
    auto *form = app.CreateForm<LoggedForm>(QStringLiteral("embedded"));
    auto container = std::make_unique<QWidget>();
    form->setParent(container.get()); // the host embeds it, then deletes its container
    container.reset();
    EXPECT_EQ(log, std::vector<QString>{"embedded"});
    // form is a dangling pointer by now, so it may be compared as an address but not dereferenced.
    EXPECT_FALSE(app.owns(form));
    EXPECT_FALSE(app.Free(form));
    app.FreeAll();
    // Still one entry: FreeAll did not destroy the form a second time.
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(Ownership, AFailedCreationOwnsNothingAndKeepsTheEarlierOnes)
{
    app.CreateForm<LoggedModule>(QStringLiteral("first"));
    EXPECT_THROW(app.CreateForm<Failing>(), Exception);
    // The failed object is not counted, and the one created before it is still owned.
    EXPECT_EQ(app.ownedCount(), 1u);
}

TEST(ApplicationObject, DestructorFreesWhatItStillOwns)
{
    std::vector<QString> log;
    gLog = &log;
    {
        // The inner scope makes the destructor run while gLog is still set; nobody calls FreeAll
        // here.
        TApplication app;
        app.CreateForm<LoggedForm>(QStringLiteral("a"));
        app.CreateForm<LoggedModule>(QStringLiteral("b"));
    }
    gLog = nullptr;
    EXPECT_EQ(log, (std::vector<QString>{"b", "a"}));
}

// ---------------------------------------------------------------- host window, dialogs, tag

TEST(ApplicationObject, TagAndHostWindow)
{
    TApplication app;
    EXPECT_EQ(app.Tag(), 0);
    app.SetTag(-7);
    EXPECT_EQ(app.Tag(), -7);

    QWidget host;
    host.show();
    // The host is handed over as a native window id, and HostWidget has to find the matching
    // widget in this process.
    app.SetHandle(host.winId());
    EXPECT_EQ(app.Handle(), host.winId());
    EXPECT_EQ(app.HostWidget(), &host);

    QWidget window;
    app.BindToHost(&window);
    // window was never shown and would have no native window of its own yet, so a handle here
    // means BindToHost created one. The transient parent can be set only on that.
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->transientParent(), host.windowHandle());

    // Zero means no host, and the earlier widget must not be remembered.
    app.SetHandle(0);
    EXPECT_EQ(app.HostWidget(), nullptr);
}

// Counts show events, to prove that a driven dialog really is shown rather than just answered.
class ShownDialog : public QDialog {
public:
    int shows = 0;

protected:
    void showEvent(QShowEvent *event) override
    {
        ++shows;
        QDialog::showEvent(event);
    }
};

TEST(ShowModal, ADialogResponderDrivesTheShownDialog)
{
    TApplication app;
    ShownDialog dialog;
    auto *edit = new QLineEdit(&dialog);
    edit->setObjectName(QStringLiteral("edtValor"));
    {
        // Called with the dialog already visible. It plays the person by filling in the field and
        // accepting, so ShowModal returns without anyone at the screen.
        ScopedDialogResponder responder([](QDialog &d) {
            EXPECT_TRUE(d.isVisible());
            d.findChild<QLineEdit *>(QStringLiteral("edtValor"))->setText(QStringLiteral("42"));
            d.accept();
        });
        EXPECT_EQ(app.ShowModal(dialog), QDialog::Accepted);
    }
    EXPECT_EQ(dialog.shows, 1);
    EXPECT_EQ(edit->text(), QStringLiteral("42"));
    EXPECT_FALSE(dialog.isVisible());

    // A responder that leaves the dialog open: it is rejected, as Esc would.
    ScopedDialogResponder idle([](QDialog &) {});
    // The same dialog is shown a second time, so the earlier Accepted result must not leak into
    // this one.
    EXPECT_EQ(app.ShowModal(dialog), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.shows, 2);
}

TEST(ShowModal, WithoutAResponderRunsItsOwnLoop)
{
    TApplication app;
    QDialog dialog;
    // Fires inside the loop that ShowModal starts. A value other than accepted or rejected shows
    // that the dialog's result is passed through unchanged.
    QTimer::singleShot(0, &dialog, [&] { dialog.done(5); });
    EXPECT_EQ(app.ShowModal(dialog), 5);
}

TEST(WaitCursorHelper, NestsAndRestores)
{
    // A cursor left over from another test would make the final check meaningless.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        WaitCursor outer;
        {
            WaitCursor inner;
            ASSERT_NE(QApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        // Ending the inner one removes just its own override; the outer one must still be in
        // force.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
