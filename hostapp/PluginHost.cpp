#include "hostapp/PluginHost.h"

#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaMethod>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>

namespace vgnhost {

// Addresses inside the loaded library, valid only while it stays loaded.
struct PluginHost::Entries {
    pluginapi::TVOpLoadDllW loadW = nullptr;
    pluginapi::TVOpUnLoadDll unload = nullptr;
    pluginapi::TGetServerTextW guidNetW = nullptr;
    pluginapi::TGetServerTextW nameNetW = nullptr;
    pluginapi::TGetServerTextW publicTW = nullptr;
    pluginapi::TCambiarTamano resize = nullptr;
};

namespace {

// Points into the string's own buffer, so the string must outlive the call and stay unchanged.
const char16_t *wide(const QString &s)
{
    return reinterpret_cast<const char16_t *>(s.utf16());
}

// An error raised by the plug-in, rebuilt from host code: the original's code
// goes away with the library.
std::exception_ptr hostCopy(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const platform::Exception &e) {
        return std::make_exception_ptr(platform::Exception(e.message()));
    } catch (const std::exception &e) {
        return std::make_exception_ptr(platform::Exception(QString::fromUtf8(e.what())));
    } catch (...) {
        return std::make_exception_ptr(platform::Exception(QStringLiteral("Error no identificado al cerrar el proceso.")));
    }
}

QString identityText(pluginapi::TGetServerTextW query)
{
    // Starts null so that a query that writes nothing gives an empty string; fromUtf16 copies the
    // text, which therefore outlives the library.
    const char16_t *text = nullptr;
    query(&text);
    return text ? QString::fromUtf16(text) : QString();
}

} // namespace

PluginHost::PluginHost(QWidget *container, QObject *parent) : QObject(parent), container_(container)
{
    if (container_)
        container_->installEventFilter(this);
}

PluginHost::~PluginHost()
{
    // An exception leaving a destructor would terminate the program; close() raises only after its
    // clean-up, so logging loses no step.
    try {
        close();
    } catch (const std::exception &e) {
        qWarning("closing the process: %s", e.what());
    }
}

ServerIdentity PluginHost::loadLibrary(const QString &path)
{
    if (library_ && library_->fileName() != path)
        throw platform::Exception(QStringLiteral("Ya hay un proceso abierto de otra librería."));
    if (!library_) {
        auto library = std::make_unique<QLibrary>(path);
        if (!library->load())
            throw platform::Exception(QStringLiteral("No se pudo cargar la librería del proceso: ") + library->errorString());
        auto entries = std::make_unique<Entries>();
        auto resolve = [&](const char *name) {
            QFunctionPointer p = library->resolve(name);
            if (!p) {
                library->unload();
                throw platform::Exception(
                    QStringLiteral("La librería %1 no es un proceso: le falta %2.").arg(path, QString::fromLatin1(name)));
            }
            return p;
        };
        entries->loadW = reinterpret_cast<pluginapi::TVOpLoadDllW>(resolve(pluginapi::kVOpLoadDllW));
        entries->unload = reinterpret_cast<pluginapi::TVOpUnLoadDll>(resolve(pluginapi::kVOpUnLoadDll));
        entries->guidNetW = reinterpret_cast<pluginapi::TGetServerTextW>(resolve(pluginapi::kGetServerGuidNetW));
        entries->nameNetW = reinterpret_cast<pluginapi::TGetServerTextW>(resolve(pluginapi::kGetServerNameNetW));
        entries->publicTW = reinterpret_cast<pluginapi::TGetServerTextW>(resolve(pluginapi::kGetServerPublicTW));
        entries->resize = reinterpret_cast<pluginapi::TCambiarTamano>(resolve(pluginapi::kCambiarTamano));
        library_ = std::move(library);
        entries_ = std::move(entries);
    }
    return ServerIdentity{identityText(entries_->guidNetW), identityText(entries_->nameNetW), identityText(entries_->publicTW)};
}

void PluginHost::open(const QString &path, const SessionParameters &s, WId hostWindow)
{
    if (opened_)
        throw platform::Exception(QStringLiteral("El proceso ya está abierto."));
    loadLibrary(path);
    // Set before loading because embed() ends in forwardSize(), which does nothing while this is
    // false.
    opened_ = true;
    uintptr_t handle = 0;
    try {
        handle = entries_->loadW(uintptr_t(hostWindow), wide(s.protocol), wide(s.alias), wide(s.server), wide(s.user),
                                 wide(s.password), wide(s.company), wide(s.params), wide(s.version));
        embed(handle);
    } catch (...) {
        opened_ = false;
        embedded_ = nullptr;
        // Kept aside so that a std::exception from unload() is only logged and the caller still
        // gets the first error.
        const std::exception_ptr failure = std::current_exception();
        try {
            entries_->unload();
        } catch (const std::exception &e) {
            qWarning("freeing a process that failed to open: %s", e.what());
        }
        std::rethrow_exception(failure);
    }
}

void PluginHost::embed(uintptr_t handle)
{
    if (!container_)
        throw platform::Exception(QStringLiteral("La ventana del proceso no tiene dónde mostrarse."));
    QWidget *form = QWidget::find(WId(handle));
    if (!form) {
        // A window of another toolkit or process: hosted through its native handle.
        QWindow *foreign = handle ? QWindow::fromWinId(WId(handle)) : nullptr;
        if (!foreign)
            throw platform::Exception(QStringLiteral("El proceso no devolvió una ventana."));
        form = QWidget::createWindowContainer(foreign);
    }
    form->setParent(container_, Qt::Widget);
    form->move(0, 0);
    form->show();
    embedded_ = form;
    const int signal = form->metaObject()->indexOfSignal(pluginapi::kListoParaCerrarSignal);
    if (signal >= 0)
        connect(form, form->metaObject()->method(signal), this,
                metaObject()->method(metaObject()->indexOfSlot("formReadyToClose()")), Qt::QueuedConnection);
    forwardSize();
}

bool PluginHost::requestClose()
{
    if (!opened_ || !embedded_ || embedded_->inherits("QWindowContainer"))
        return true;
    return embedded_->close();
}

void PluginHost::formReadyToClose()
{
    if (opened_)
        emit readyToClose();
}

void PluginHost::forwardSize()
{
    if (opened_ && entries_ && container_ && embedded_)
        entries_->resize(container_->width(), container_->height());
}

bool PluginHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == container_ && event->type() == QEvent::Resize && embedded_) {
        // Exceptions must not travel through Qt's event dispatch, so a failing resize is shown
        // here.
        try {
            forwardSize();
        } catch (...) {
            platform::Application().ShowException(std::current_exception());
        }
    }
    return QObject::eventFilter(watched, event);
}

void PluginHost::close()
{
    // Without a library nothing happens, closed() included; after a failed open() the library is
    // still released, but the plug-in's unload is not called twice.
    if (!library_)
        return;
    std::exception_ptr failure;
    if (opened_) {
        // Cleared first, so resizes arriving during the unload are no longer forwarded.
        opened_ = false;
        try {
            entries_->unload();
        } catch (...) {
            failure = hostCopy(std::current_exception());
        }
    }
    // A foreign window's container is ours to delete; a plug-in's own form
    // is gone with its modules.
    if (embedded_ && embedded_->inherits("QWindowContainer"))
        delete embedded_.data();
    embedded_ = nullptr;
    unloadLibrary();
    // Listeners find isOpen() false and libraryPath() empty, and are told even when the plug-in's
    // unload failed.
    emit closed();
    if (failure)
        std::rethrow_exception(failure);
}

void PluginHost::unloadLibrary()
{
    // Deletions the plug-in scheduled must run while its code is still there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    entries_.reset();
    if (library_) {
        library_->unload();
        library_.reset();
    }
}

} // namespace vgnhost
