#pragma once
// The connection of a process to an application server: where it is, that
// it is the right one, the session token of its calls, and its
// application-server object, which takes late-bound calls by method name with
// arguments passed by reference. Client datasets name it as their remote
// server. How a session is opened (who logs in, with what) belongs to the
// connection classes built on this one.
//
// All calls block the calling thread (the user-interface thread) until the
// server answers or the call's deadline passes.

#include "platform/core/Variant.h"

#include <QObject>
#include <QString>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

namespace platform {

class IniFile;
class RRemoteConnection;

// The connection's settings. Whoever builds the connection reads them from
// its settings file or environment; the program holds no constants for them.
struct RConnectionSettings {
    // TLS even when the session's protocol does not ask for it.
    bool UseTls = false;
    // PEM file of the certificate authorities that sign the server's
    // certificate; empty: the system's roots.
    QString CAFile;
    // Name the server's certificate must carry, when it is not the host of the
    // address (a server reached through an IP address).
    QString TlsServerName;
    // Plain TCP to a host other than this computer sends the password in the
    // clear; it is refused unless this is set.
    bool AllowInsecure = false;
    // Deadlines in seconds (0: none): reaching the server and its identity;
    // short calls (login, company, logout, updates); dataset fetches;
    // late-bound methods (a maintenance run may take long).
    int ConnectTimeout = 10;
    int CallTimeout = 60;
    int DataTimeout = 600;
    int MethodTimeout = 3600;

    // Keys of the section: UseTls, CAFile, TlsServerName, AllowInsecure,
    // ConnectTimeout, CallTimeout, DataTimeout, MethodTimeout. Missing keys
    // keep their defaults.
    static RConnectionSettings FromIniFile(const IniFile &file, const QString &section = QStringLiteral("AppServer"));
};

// What the server answered about itself.
struct RServerIdentity {
    QString ClassId;   // compared with ServerGUID
    QString ProgramId; // compared with ServerName
    QString ServerVersion;
    uint32_t ProtocolVersion = 0;
};

// One argument of a late-bound call. A pointer (to a Variant or to a text)
// passes the variable by reference: the server's value is written back into
// it. Anything else is passed by value.
class RCallArg {
public:
    RCallArg(Variant *ref) : variantRef_(ref) {}
    RCallArg(QString *ref) : textRef_(ref) {}
    template <typename T>
    requires(std::constructible_from<Variant, T &&> && !std::is_pointer_v<std::remove_cvref_t<T>>) RCallArg(T &&value)
        : value_(Variant(std::forward<T>(value)))
    {
    }

    Variant value() const;
    void assignBack(const Variant &value) const;
    bool byReference() const { return variantRef_ || textRef_; }

private:
    Variant *variantRef_ = nullptr;
    QString *textRef_ = nullptr;
    Variant value_;
};

// Where a long server method stands, as its progress messages tell; the
// last report is the method's own account of how it ended.
struct RMethodProgress {
    int64_t total = -1; // -1 while the server has not counted
    int64_t copied = 0;
    int64_t deleted = 0;
    int64_t failed = 0;
    int64_t chunks = 0;
    int64_t elapsedMs = 0;
    bool last = false; // the method has ended: the counts are its final ones
    QString elapsed;   // the last report only: the method's time as the operator reads it
};

// The application-server object of a connection.
class RAppServer {
public:
    // Calls the method by name and returns its result (its status). Every
    // argument travels to the server; those passed by reference receive the
    // values the method left in them. Nothing is written back when the call
    // fails. Raises ERemoteError with the server's message (ESessionExpired
    // when the session is no longer valid).
    Variant Call(const QString &method, std::initializer_list<RCallArg> args);
    Variant Call(const QString &method, const std::vector<RCallArg> &args);
    // The same call for a method that reports its progress (a long run). The
    // server's messages are read on a thread of their own; `progress` runs on
    // the calling thread with the latest of them, and at least every
    // `tickMs` while the call lasts, so that the caller may process its
    // window's messages (and ask for Cancel) from it; once more, with `last`
    // set, with the method's final account when the call has answered.
    Variant CallWithProgress(const QString &method, const std::vector<RCallArg> &args,
                             const std::function<void(const RMethodProgress &)> &progress, int tickMs = 100);
    // Asks the session's running methods to stop after their current chunk;
    // answers how many were running.
    int CancelRunning();

private:
    friend class RRemoteConnection;
    explicit RAppServer(RRemoteConnection *connection) : connection_(connection) {}
    RRemoteConnection *connection_;
};

class RRemoteConnection : public QObject {
    Q_OBJECT
public:
    explicit RRemoteConnection(QObject *owner = nullptr);
    ~RRemoteConnection() override; // ends the session, errors ignored

    // The identity the server must answer with; letter case is not
    // significant in either. At least one of the two must be set.
    QString ServerGUID() const { return serverGuid_; }
    void SetServerGUID(const QString &guid);
    QString ServerName() const { return serverName_; }
    void SetServerName(const QString &name);

    // "host:port", "host" (port 50051), "[v6 address]:port", optionally after
    // "grpc://" or "grpcs://" (the latter asks for TLS). Changing it, the
    // protocol or the settings closes an open connection.
    QString Address() const { return address_; }
    void SetAddress(const QString &address);
    // The session's protocol: empty, "TCP", "TCP/IP", "DCOM", "GRPC" for
    // plain TCP; "TLS", "SSL", "GRPCS", "HTTPS" for TLS (any letter case).
    QString Protocol() const { return protocol_; }
    void SetProtocol(const QString &protocol);
    const RConnectionSettings &Settings() const { return settings_; }
    void SetSettings(const RConnectionSettings &settings);
    bool UsesTls() const; // what Open will use; raises for an unknown protocol

    // Open reaches the server and checks its identity; a server that answers
    // with another identity is refused (EServerIdentityError) and the
    // connection stays closed. Close ends the session first.
    void Open();
    void Close();
    bool Connected() const { return connected_; }
    void SetConnected(bool connected) { connected ? Open() : Close(); }
    const RServerIdentity &ServerIdentity() const { return identity_; }

    // Ends the session; the token is forgotten even when the server cannot
    // be told.
    void Logout();
    bool LoggedIn() const;

    RAppServer &AppServer() { return appServer_; }

    // Called after Open succeeded and after Close, and when the server refused
    // the session (the token is already forgotten then).
    std::function<void(RRemoteConnection *)> AfterConnect, AfterDisconnect, OnSessionExpired;

    struct Impl; // the channel and the token; see ConnectionImpl.h

protected:
    // The token was forgotten: logout, close, or the server refused it. A
    // connection that keeps what its login answered drops it here; it runs
    // before OnSessionExpired and AfterDisconnect.
    virtual void SessionEnded() {}

private:
    void checkIdentity(const RServerIdentity &answered) const;
    void forgetSession();

    QString serverGuid_;
    QString serverName_;
    QString address_;
    QString protocol_;
    RConnectionSettings settings_;
    bool connected_ = false;
    RServerIdentity identity_;
    RAppServer appServer_{this};
    std::unique_ptr<Impl> d_;
};

} // namespace platform
