/*
 * Gives the program one application object that owns adopted objects, shows message boxes and
 * dialogs, and reports exceptions. Boxes and dialogs first offer themselves to an installed
 * responder, and otherwise run as real windows tied to the host window named by handle_. That host
 * may be a widget of this process or a window of another one. Exceptions end in the same
 * MessageBox path. owned_ is shared by adoption, lookup and freeing, and each entry leaves it
 * before its object is destroyed by this class.
 */
#include "platform/ui/Application.h"

#include "platform/core/Exceptions.h"
#include "platform/ui/Responder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWindow>

#include <algorithm>

namespace platform {

namespace {

QMessageBox::StandardButton standardButton(int id)
{
    switch (id) {
    case IDOK:
        return QMessageBox::Ok;
    case IDCANCEL:
        return QMessageBox::Cancel;
    case IDABORT:
        return QMessageBox::Abort;
    case IDRETRY:
        return QMessageBox::Retry;
    case IDIGNORE:
        return QMessageBox::Ignore;
    case IDYES:
        return QMessageBox::Yes;
    case IDNO:
        return QMessageBox::No;
    default:
        return QMessageBox::NoButton;
    }
}

int buttonId(QMessageBox::StandardButton button)
{
    // The reverse of standardButton; 0 says that no known button was pressed, which
    // defaultMessageBox replaces with an answer.
    switch (button) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Abort:
        return IDABORT;
    case QMessageBox::Retry:
        return IDRETRY;
    case QMessageBox::Ignore:
        return IDIGNORE;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return 0;
    }
}

QMessageBox::Icon iconOf(uint32_t flags)
{
    switch (flags & MB_ICONMASK) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

// The order matters: defaultMessageBox counts the default button in this list and may fall back to
// its first entry.
std::vector<int> messageBoxButtons(uint32_t flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

TApplication::TApplication() = default;

TApplication::~TApplication()
{
    // Widgets cannot outlive the Qt application object; when it is already
    // gone the process is ending and the memory goes with it.
    if (QCoreApplication::instance())
        FreeAll();
    else {
        // The destroyed handlers capture this object, so they must not fire once it is gone.
        for (Owned &entry : owned_)
            QObject::disconnect(entry.destroyed);
    }
    delete foreign_;
}

QString TApplication::Title() const
{
    if (!title_.isEmpty())
        return title_;
    return QGuiApplication::applicationDisplayName();
}

void TApplication::SetHandle(WId handle)
{
    if (handle == handle_)
        return;
    handle_ = handle;
    // The wrapper belongs to the old handle; foreignHost makes another when it is next needed.
    delete foreign_;
    foreign_ = nullptr;
}

QWidget *TApplication::HostWidget() const
{
    // QWidget::find knows the widgets of this process alone, so null with a handle set points to a
    // foreign window.
    return handle_ ? QWidget::find(handle_) : nullptr;
}

QWindow *TApplication::foreignHost() const
{
    if (!handle_ || HostWidget())
        return nullptr;
    if (!foreign_)
        foreign_ = QWindow::fromWinId(handle_); // nullptr where the platform has no foreign windows
    return foreign_;
}

// Ties a top-level window to the host so that it stays above it. Child widgets, and calls without
// a handle or a usable host, are left alone.
void TApplication::BindToHost(QWidget *window) const
{
    if (!window || !window->isWindow() || !handle_)
        return;
    QWindow *host = nullptr;
    if (QWidget *widget = HostWidget())
        host = widget->window()->windowHandle();
    else
        host = foreignHost();
    if (!host)
        return;
    // Has to come before windowHandle, which may be null until the native window exists.
    window->winId(); // gives the widget its native window
    if (QWindow *own = window->windowHandle(); own && own != host)
        own->setTransientParent(host);
}

void TApplication::adoptObject(QObject *object, const void *address)
{
    Owned entry;
    entry.address = address;
    entry.object = object;
    // An object deleted elsewhere, by its parent for instance, removes its own entry, so it is not
    // deleted twice. The signal comes from the QObject destructor, when the derived parts are
    // gone, hence the search by address alone.
    entry.destroyed = QObject::connect(object, &QObject::destroyed, [this, address] {
        auto it = std::find_if(owned_.begin(), owned_.end(), [&](const Owned &e) { return e.address == address; });
        if (it != owned_.end())
            owned_.erase(it);
    });
    owned_.push_back(std::move(entry));
}

// A plain object has no destroyed signal, so its entry stays until it is freed here; nobody else
// may delete it. destroyFn must not be empty, because destroy chooses its branch by it.
void TApplication::adoptPlain(const void *address, std::function<void()> destroyFn)
{
    Owned entry;
    entry.address = address;
    entry.destroy = std::move(destroyFn);
    owned_.push_back(std::move(entry));
}

void TApplication::destroy(Owned &entry)
{
    // Disconnected first, so that the deletion does not call back into owned_; the caller has
    // already taken the entry out.
    QObject::disconnect(entry.destroyed);
    if (entry.destroy)
        entry.destroy();
    else
        delete entry.object.data();
}

bool TApplication::freeOwned(const void *address)
{
    auto it = std::find_if(owned_.begin(), owned_.end(), [&](const Owned &e) { return e.address == address; });
    if (it == owned_.end())
        return false;
    // Moved out and erased before the destructor runs, since that may change the list and make the
    // iterator invalid.
    Owned entry = std::move(*it);
    owned_.erase(it);
    destroy(entry);
    return true;
}

bool TApplication::ownsAddress(const void *address) const
{
    return std::any_of(owned_.begin(), owned_.end(), [&](const Owned &e) { return e.address == address; });
}

QObject *TApplication::FindComponent(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    // Plain entries hold no QObject and are passed over. Among equal names the one adopted first
    // is found.
    for (const Owned &entry : owned_) {
        if (entry.object && entry.object->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return entry.object.data();
    }
    return nullptr;
}

void TApplication::FreeAll()
{
    // A destructor may free or create siblings, so the list is re-read after
    // every object.
    while (!owned_.empty()) {
        // Newest first, so an object goes before those adopted earlier, which it may depend on.
        // Anything adopted meanwhile is freed as well, as the loop runs until the list is empty.
        Owned entry = std::move(owned_.back());
        owned_.pop_back();
        destroy(entry);
    }
}

int TApplication::MessageBox(const QString &text, const QString &caption, uint32_t flags)
{
    int answer = 0;
    if (answerMessageBox(MessageBoxCall{text, caption, flags}, answer))
        return answer;
    return defaultMessageBox(text, caption, flags);
}

int TApplication::defaultMessageBox(const QString &text, const QString &caption, uint32_t flags)
{
    QMessageBox box(iconOf(flags), caption, text, QMessageBox::NoButton, HostWidget());
    const std::vector<int> ids = messageBoxButtons(flags);
    for (int id : ids)
        box.addButton(standardButton(id));
    // The default-button bits start at bit 8, so a masked value of 0x100 gives index 1: No in a
    // Yes/No box. In a box with a single button that index is out of range and the first one is
    // used.
    const std::size_t def = (flags & MB_DEFMASK) >> 8;
    box.setDefaultButton(standardButton(ids[def < ids.size() ? def : 0]));
    // Esc answers Cancel where there is one, and the only button of a one-button box.
    if (std::find(ids.begin(), ids.end(), IDCANCEL) != ids.end())
        box.setEscapeButton(QMessageBox::Cancel);
    else if (ids.size() == 1)
        box.setEscapeButton(standardButton(ids.front()));
    // HostWidget gave no parent, so the host may be a foreign window, which can only be tied at
    // window level.
    if (!box.parentWidget())
        BindToHost(&box);
    box.exec();
    // Zero means the box ended without one of the known buttons; the answer is then Cancel if
    // offered, otherwise the first button.
    const int id = buttonId(box.standardButton(box.clickedButton()));
    if (id != 0)
        return id;
    return std::find(ids.begin(), ids.end(), IDCANCEL) != ids.end() ? IDCANCEL : ids.front();
}

int TApplication::ShowModal(QDialog &dialog)
{
    if (!dialog.parentWidget())
        BindToHost(&dialog);
    // Without a responder a person answers in the usual modal loop; with one, exec would block
    // before the responder had its turn.
    if (!dialogResponderInstalled())
        return dialog.exec();
    // Shown for real, so that its show handlers run as they would for a person.
    dialog.setWindowModality(Qt::ApplicationModal);
    // Preset, so a dialog that nobody answers reports Rejected. Events are processed after show,
    // to let the dialog finish appearing before the responder acts on it.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    QCoreApplication::processEvents();
    answerDialog(dialog);
    // A responder that left the dialog open must not leave it on screen after this call.
    if (dialog.isVisible())
        dialog.reject();
    return dialog.result();
}

void TApplication::ProcessMessages()
{
    // User input is handled too, so a slot may run, and even re-enter the caller, before this
    // returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowException(const std::exception &error)
{
    // EAbort ends an operation silently, so it is sorted out before any text is made.
    if (dynamic_cast<const EAbort *>(&error))
        return;
    QString text;
    if (auto *own = dynamic_cast<const Exception *>(&error))
        text = own->message();
    else
        text = QString::fromUtf8(error.what());
    MessageBox(text, Title(), MB_OK | MB_ICONERROR);
}

void TApplication::ShowException(std::exception_ptr error)
{
    if (!error)
        return;
    // The handler takes the place of the box altogether, and sees EAbort too, since that is
    // filtered in the other overload.
    if (OnException) {
        OnException(error);
        return;
    }
    try {
        // An exception_ptr cannot be inspected directly; throwing it again lets the catch clauses
        // sort it by type.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        ShowException(e);
    } catch (...) {
        MessageBox(QStringLiteral("Se produjo un error no identificado."), Title(), MB_OK | MB_ICONERROR);
    }
}

// Meant to be called inside a catch block; elsewhere there is no current exception and nothing is
// shown. An error raised by the handler or the box is logged here, because leaving a noexcept
// function would end the process.
void TApplication::reportCurrent() noexcept
{
    try {
        ShowException(std::current_exception());
    } catch (const std::exception &e) {
        qCritical("error while showing an error: %s", e.what());
    } catch (...) {
        qCritical("error while showing an error");
    }
}

TApplication &Application()
{
    // Built on the first call and destroyed at program exit. A QApplication living in main is gone
    // by then, which is the case the destructor checks for.
    static TApplication application;
    return application;
}

} // namespace platform
