#pragma once
// One plug-in process opened in the desktop host: the library loaded on
// demand, its load function called with the session, the returned window
// embedded in a container of the host and kept at the container's size; on
// closing, the plug-in frees its modules and only then is the code unloaded.

#include "pluginapi/PluginApi.h"

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace vgnhost {

struct SessionParameters {
    QString server; // address of the application server, host:port
    QString protocol;
    QString alias;
    QString user;
    QString password; // never from the command line
    QString company;
    QString params;  // the host's parameter string
    QString version; // "version;date" of the host
};

// Identity of the application server a plug-in belongs to.
struct ServerIdentity {
    QString guid;
    QString name;
    QString publicKeyToken;
};

class PluginHost : public QObject {
    Q_OBJECT
public:
    explicit PluginHost(QWidget *container, QObject *parent = nullptr);
    ~PluginHost() override;

    // Loads the library and asks who its server is; raises platform::Exception
    // when the file is no plug-in of the suite.
    ServerIdentity loadLibrary(const QString &path);
    // Loads the library if needed, creates the process and embeds its window.
    // On a failure the plug-in frees what it had created and the error is
    // raised as the plug-in raised it; the library stays loaded until close(),
    // because the error object's code lives in it.
    void open(const QString &path, const SessionParameters &session, WId hostWindow);
    // Frees the process and unloads its library. An error of the plug-in's is
    // raised after the unloading, as a platform::Exception with its message.
    void close();

    // Asks the process window to close, as its own close button would: its
    // close handler runs. False when the window refused (work in progress);
    // readyToClose() follows once it may be closed, if it ever becomes so.
    bool requestClose();

    bool isOpen() const { return opened_; }
    QWidget *embedded() const { return embedded_; }
    QString libraryPath() const { return library_ ? library_->fileName() : QString(); }

signals:
    void closed();
    // The process window that refused a close request may be closed now.
    void readyToClose();

private slots:
    void formReadyToClose();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entries;
    void embed(uintptr_t handle);
    void forwardSize();
    void unloadLibrary();

    QPointer<QWidget> container_;
    QPointer<QWidget> embedded_;
    std::unique_ptr<QLibrary> library_;
    std::unique_ptr<Entries> entries_;
    bool opened_ = false;
};

} // namespace vgnhost
