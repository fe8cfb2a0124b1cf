#pragma once
// The application object of a module (the plug-in, or the host program): the
// integer tag every form reads the company code from, the host window that
// the module's dialogs belong to, the forms and data modules it owns, message
// boxes, and the standard error display.
//
// Nothing may leave an event handler by exception: the Qt event loop cannot
// carry one. Every handler connected to a signal goes through connectGuarded(),
// and event overrides (showEvent, closeEvent, ...) wrap their bodies in
// Application().guard(...), so that an error reaches the user through
// ShowException instead of ending the process.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class QDialog;
class QWindow;

namespace platform {

// Message box buttons (the low nibble), icons and default button, with the
// values the suite's modules have always passed.
inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_OKCANCEL = 0x00000001;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr uint32_t MB_YESNOCANCEL = 0x00000003;
inline constexpr uint32_t MB_YESNO = 0x00000004;
inline constexpr uint32_t MB_RETRYCANCEL = 0x00000005;
inline constexpr uint32_t MB_TYPEMASK = 0x0000000F;

inline constexpr uint32_t MB_ICONHAND = 0x00000010;
inline constexpr uint32_t MB_ICONERROR = MB_ICONHAND;
inline constexpr uint32_t MB_ICONSTOP = MB_ICONHAND;
inline constexpr uint32_t MB_ICONQUESTION = 0x00000020;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030;
inline constexpr uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr uint32_t MB_ICONASTERISK = 0x00000040;
inline constexpr uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr uint32_t MB_ICONMASK = 0x000000F0;

inline constexpr uint32_t MB_DEFBUTTON1 = 0x00000000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x00000200;
inline constexpr uint32_t MB_DEFMASK = 0x00000F00;

// Button identifiers a message box answers with.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The buttons a message box of these flags offers, in screen order.
std::vector<int> messageBoxButtons(uint32_t flags);

class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication &) = delete;
    TApplication &operator=(const TApplication &) = delete;

    int32_t Tag() const { return tag_; }
    void SetTag(int32_t tag) { tag_ = tag; }

    // Caption of the error display; the program's display name when unset.
    QString Title() const;
    void SetTitle(const QString &title) { title_ = title; }

    // The window the module's message boxes and dialogs belong to. In the
    // host's own process the handle names a QWidget; otherwise it is a
    // foreign native window.
    WId Handle() const { return handle_; }
    void SetHandle(WId handle);
    QWidget *HostWidget() const; // nullptr when the handle is not one of ours
    // Makes a top-level window of the module a transient of the host window.
    void BindToHost(QWidget *window) const;

    // Creates an object owned by the application object. Owned objects are
    // freed explicitly (Free) or, in the reverse order of their creation, by
    // FreeAll. A QObject destroyed by someone else (for instance the host
    // deleting the container it embedded a form into) leaves the list on its
    // own, so it is never freed twice.
    template <class T, class... Args> T *CreateForm(Args &&...args)
    {
        T *object = new T(std::forward<Args>(args)...);
        adopt(object);
        return object;
    }

    // Takes ownership of an object created elsewhere.
    template <class T> void adopt(T *object)
    {
        if constexpr (std::is_base_of_v<QObject, T>)
            adoptObject(static_cast<QObject *>(object), identity(object));
        else
            adoptPlain(identity(object), [object] { delete object; });
    }

    // Frees an object the application object still owns; answers whether it
    // did. Anything else (nullptr, already freed, never owned) is left alone.
    // A plain (non-QObject) object is asked about by the type it was created as.
    template <class T> bool Free(T *object) { return object && freeOwned(identity(object)); }
    template <class T> bool owns(const T *object) const { return object && ownsAddress(identity(object)); }
    std::size_t ownedCount() const { return owned_.size(); }
    // The owned object of that name, letters compared without regard to case
    // (the first created when two share it); nullptr for an empty name or none.
    QObject *FindComponent(const QString &name) const;
    void FreeAll();

    // A message box with the caption, the text and the buttons and icon of
    // the flags; answers the identifier of the button chosen (IDOK, IDYES...).
    int MessageBox(const QString &text, const QString &caption, uint32_t flags = MB_OK);
    // Runs a dialog modally over the host window; answers its result code.
    int ShowModal(QDialog &dialog);

    void ProcessMessages();

    // The standard error display: a message box with the error's text and the
    // error icon. The silent exception (EAbort) shows nothing.
    void ShowException(const std::exception &error);
    void ShowException(std::exception_ptr error);
    // Replaces the standard display, for a host that reports errors its own way.
    std::function<void(std::exception_ptr)> OnException;

    // Runs fn; whatever it throws goes to the error display instead of up.
    template <class F> void guard(F &&fn) noexcept
    {
        try {
            std::forward<F>(fn)();
        } catch (...) {
            reportCurrent();
        }
    }

private:
    struct Owned {
        const void *address;
        QPointer<QObject> object;      // set for QObjects
        std::function<void()> destroy; // set for plain objects
        QMetaObject::Connection destroyed;
    };

    // Never dereferences: Free and owns are asked about stale references.
    // A QObject is known by its QObject part, whatever type the caller holds
    // it by; a plain object by the pointer it was created as.
    template <class T> static const void *identity(const T *object)
    {
        if constexpr (std::is_base_of_v<QObject, T>)
            return static_cast<const void *>(static_cast<const QObject *>(object));
        else
            return static_cast<const void *>(object);
    }
    void adoptObject(QObject *object, const void *address);
    void adoptPlain(const void *address, std::function<void()> destroy);
    bool freeOwned(const void *address);
    bool ownsAddress(const void *address) const;
    void destroy(Owned &entry);
    void reportCurrent() noexcept;
    int defaultMessageBox(const QString &text, const QString &caption, uint32_t flags);
    QWindow *foreignHost() const;

    int32_t tag_ = 0;
    QString title_;
    WId handle_ = 0;
    mutable QWindow *foreign_ = nullptr;
    std::vector<Owned> owned_;
};

// The application object of the module this code is linked into.
TApplication &Application();

namespace detail {
template <class Fn> struct Guarded {
    Fn fn;
    template <class... A>
    requires std::invocable<Fn &, A...>
    void operator()(A &&...args)
    {
        Application().guard([&] { std::invoke(fn, std::forward<A>(args)...); });
    }
};
template <class R, class M> struct GuardedMember {
    QPointer<R> receiver;
    M method;
    template <class... A>
    requires std::invocable<M, R *, A...>
    void operator()(A &&...args)
    {
        if (!receiver)
            return;
        Application().guard([&] { std::invoke(method, receiver.data(), std::forward<A>(args)...); });
    }
};
} // namespace detail

// connect() whose handler runs inside the application object's guard. The
// handler may take fewer arguments than the signal carries.
template <class Sender, class Signal, class Fn>
QMetaObject::Connection connectGuarded(const Sender *sender, Signal signal, const QObject *context, Fn fn)
{
    return QObject::connect(sender, signal, context, detail::Guarded<Fn>{std::move(fn)});
}

template <class Sender, class Signal, class R, class Ret, class... MArgs>
QMetaObject::Connection connectGuarded(const Sender *sender, Signal signal, R *receiver, Ret (R::*method)(MArgs...))
{
    using M = Ret (R::*)(MArgs...);
    return QObject::connect(sender, signal, receiver, detail::GuardedMember<R, M>{receiver, method});
}

} // namespace platform
