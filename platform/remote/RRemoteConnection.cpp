/*
 * Carries the client end of a gRPC application server: it parses the address, decides on TLS,
 * opens and identifies the server, keeps the session token and runs remote methods. Calls made for
 * a session go through prepare, which opens the connection on demand, attaches the token and sets
 * the deadline; a failed status goes to raise, which logs it and throws an error worded for the
 * operator. The token in Impl is the shared state: its presence means logged in, and it is wiped
 * when the session ends or the server rejects it. Method arguments travel by position and are
 * written back only after the whole reply has been converted.
 */
#include "RRemoteConnectionImpl.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include "RemoteErrors.h"
#include "WireConversion.h"

#include "platform/core/IniFile.h"
#include "wire/WireText.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <chrono>
#include <iterator>

namespace platform {

namespace pb = ::vgn::appserver;
using remote::fromWire;
using remote::toWire;

namespace {

using vgn::wire::qstr;
using vgn::wire::utf8;

constexpr int DefaultPort = 50051;

Q_LOGGING_CATEGORY(lcRemote, "vgn.remote")

const char *remoteStatusName(int code)
{
    // Indexed by gRPC's numeric status code, so the order must not change: 14 gives UNAVAILABLE. A
    // code outside the table gives "?".
    static const char *const names[] = {
        "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
        "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
        "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
        "DATA_LOSS", "UNAUTHENTICATED"};
    return code >= 0 && code < int(std::size(names)) ? names[code] : "?";
}

// The application server words its refusals in Spanish for the operator;
// the gRPC library's own texts (a refused connection, a closed socket, a
// message over the size limit) are English and technical, and are only
// logged.
bool isTransportText(const QString &m)
{
    // The text is lowered before the search, so a mark added here must be in lower case or it will
    // not match.
    static const char *const marks[] = {"failed to connect",
                                        "connection refused",
                                        "connections to all backends",
                                        "dns resolution",
                                        "socket closed",
                                        "broken pipe",
                                        "connection reset",
                                        "endpoint",
                                        "deadline exceeded",
                                        "message larger than max",
                                        "stream removed",
                                        "goaway",
                                        "transport closed",
                                        "keepalive",
                                        "handshake",
                                        "os error",
                                        "method not found",
                                        "last error",
                                        "unknown:",
                                        "unavailable:",
                                        "cancelled",
                                        "client went away",
                                        "empty update",
                                        "name resolution",
                                        "failed to create",
                                        "http2",
                                        "rst_stream"};
    // An empty text is not a transport text, but raise treats both alike: no server message to
    // show.
    if (m.isEmpty())
        return false;
    const QString l = m.toLower();
    for (const char *mark : marks)
        if (l.contains(QLatin1String(mark)))
            return true;
    return false;
}

struct ParsedAddress {
    QString host;
    int port = DefaultPort;
    bool tls = false;
    // An IPv6 host is stored without brackets and gets them back here, so that its colons are not
    // taken for the port separator: host ::1 with the default port gives [::1]:50051.
    QString target() const { return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port); }
};

ParsedAddress parseAddress(const QString &text)
{
    ParsedAddress a;
    QString rest = text.trimmed();
    if (rest.startsWith(u"grpcs://", Qt::CaseInsensitive)) {
        a.tls = true;
        rest = rest.mid(8);
    } else if (rest.startsWith(u"grpc://", Qt::CaseInsensitive)) {
        rest = rest.mid(7);
    }
    if (rest.endsWith(u'/'))
        rest.chop(1);
    if (rest.isEmpty())
        throw ERemoteError(QStringLiteral("No se ha indicado la dirección del servidor de aplicaciones."));
    const auto bad = [&] {
        return ERemoteError(QStringLiteral("La dirección del servidor de aplicaciones \"%1\" no es válida; se espera "
                                           "servidor:puerto.")
                                .arg(text));
    };
    QString portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            throw bad();
        // For "[::1]:6000" the closing bracket is at index 4, so three characters from index 1
        // give ::1 and the rest, ":6000", is the port part.
        a.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                throw bad();
            portText = after.mid(1);
        }
    } else {
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon >= 0 && rest.indexOf(u':') != colon)
            throw bad(); // a bare IPv6 address needs its brackets
        a.host = colon >= 0 ? rest.left(colon) : rest;
        if (colon >= 0)
            portText = rest.mid(colon + 1);
    }
    // Keeps out spaces and slashes, so a path left after the host, as in srv/x, is refused; the
    // percent sign lets an IPv6 zone through.
    static const QRegularExpression hostChars(QStringLiteral("^[A-Za-z0-9._:%-]+$"));
    if (a.host.isEmpty() || !hostChars.match(a.host).hasMatch())
        throw bad();
    // A null portText means that no port was written, and the default stays. A written one must be
    // a number from 1 to 65535.
    if (!portText.isNull()) {
        bool ok = false;
        a.port = portText.toInt(&ok);
        if (!ok || a.port < 1 || a.port > 65535)
            throw bad();
    }
    return a;
}

// Judges the text alone and resolves no name: a host name that happens to point to this machine
// does not count. Open lets such hosts connect unencrypted without AllowInsecure.
bool isLoopback(const QString &host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0 || host == u"::1")
        return true;
    static const QRegularExpression v4(QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    return v4.match(host).hasMatch();
}

// nullopt: the protocol does not say; throws for a protocol nobody knows.
std::optional<bool> protocolWantsTls(const QString &protocol)
{
    const QString p = protocol.trimmed().toUpper();
    if (p.isEmpty())
        return std::nullopt;
    // False means only that the protocol does not ask for TLS; UsesTls can still turn it on from
    // the address or the settings.
    if (p == u"TCP" || p == u"TCP/IP" || p == u"DCOM" || p == u"GRPC")
        return false;
    if (p == u"TLS" || p == u"SSL" || p == u"GRPCS" || p == u"HTTPS")
        return true;
    throw ERemoteError(QStringLiteral("Protocolo de conexión desconocido: \"%1\".").arg(protocol));
}

// gRPC takes a deadline as a point in time, not a duration, so this must be computed right before
// the call it limits.
std::chrono::system_clock::time_point deadlineIn(int seconds)
{
    return std::chrono::system_clock::now() + std::chrono::seconds(seconds);
}

// Seconds allowed for each kind of call. Zero means no limit, since prepare sets a deadline only
// for a positive value. raise reads the same table to tell the operator how long was waited.
int timeoutOf(const RConnectionSettings &s, RCallKind kind)
{
    switch (kind) {
    case RCallKind::Connect:
        return s.ConnectTimeout;
    case RCallKind::Short:
        return s.CallTimeout;
    case RCallKind::Data:
        return s.DataTimeout;
    case RCallKind::Method:
        return s.MethodTimeout;
    }
    return 0;
}

} // namespace

// ------------------------------------------------------------------ settings

RConnectionSettings RConnectionSettings::FromIniFile(const IniFile &file, const QString &section)
{
    // The defaults of the struct are passed as the fallback of each read, so they stay in one
    // place.
    RConnectionSettings s;
    s.UseTls = file.ReadBool(section, QStringLiteral("UseTls"), s.UseTls);
    s.CAFile = file.ReadString(section, QStringLiteral("CAFile"), s.CAFile);
    s.TlsServerName = file.ReadString(section, QStringLiteral("TlsServerName"), s.TlsServerName);
    s.AllowInsecure = file.ReadBool(section, QStringLiteral("AllowInsecure"), s.AllowInsecure);
    // A negative timeout becomes 0, which means no deadline: -5 in the file waits without limit.
    s.ConnectTimeout = std::max(0, file.ReadInteger(section, QStringLiteral("ConnectTimeout"), s.ConnectTimeout));
    s.CallTimeout = std::max(0, file.ReadInteger(section, QStringLiteral("CallTimeout"), s.CallTimeout));
    s.DataTimeout = std::max(0, file.ReadInteger(section, QStringLiteral("DataTimeout"), s.DataTimeout));
    s.MethodTimeout = std::max(0, file.ReadInteger(section, QStringLiteral("MethodTimeout"), s.MethodTimeout));
    return s;
}

// ------------------------------------------------------------------ impl

void RRemoteConnection::Impl::wipeToken()
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as useless
    // just before the memory is given up. The bytes must be cleared before clear(), which would
    // set the size to 0.
    volatile char *p = token.data();
    for (size_t i = 0; i < token.size(); ++i)
        p[i] = 0;
    token.clear();
    token.shrink_to_fit();
}

void RRemoteConnection::Impl::startSession(RRemoteConnection &c, std::string &token)
{
    // The old token is wiped before the assignment, which could otherwise release its buffer with
    // the characters still in it. The caller's string is zeroed too, but keeps its length.
    c.d_->wipeToken();
    c.d_->token = token;
    volatile char *p = token.data();
    for (size_t i = 0; i < token.size(); ++i)
        p[i] = 0;
}

// Readies one call; ctx must be fresh, as gRPC does not allow a context to be used twice. The stub
// belongs to Impl and goes away in Close, so the reference must not be kept beyond the call.
pb::AppServer::Stub &RRemoteConnection::Impl::prepare(RRemoteConnection &c, grpc::ClientContext &ctx, RCallKind kind,
                                                      bool needsSession)
{
    // Opening comes first because it makes the stub that is returned below. It does not log in, so
    // a call that needs a session still fails here, before it is sent, when there is no token.
    if (!c.connected_)
        c.Open();
    Impl &d = *c.d_;
    if (needsSession) {
        if (d.token.empty())
            throw ESessionExpired(QStringLiteral("No hay una sesión abierta con el servidor de aplicaciones; inicie "
                                                 "sesión primero."),
                                  static_cast<int>(grpc::StatusCode::UNAUTHENTICATED));
        ctx.AddMetadata("authorization", "Bearer " + d.token);
    }
    if (const int seconds = timeoutOf(c.settings_, kind); seconds > 0)
        ctx.set_deadline(deadlineIn(seconds));
    return *d.stub;
}

// Each branch throws, so callers rely on not coming back from here. A text recognised as the
// transport's own is logged but left out of the message; a text from the server is shown as it is
// in most branches.
void RRemoteConnection::Impl::raise(RRemoteConnection &c, const grpc::Status &status, RCallKind kind, const QString &what)
{
    const QString detail = qstr(status.error_message()).trimmed();
    const int code = static_cast<int>(status.error_code());
    // The target is filled in by Open once the address has been parsed; until then the address as
    // configured is named.
    const QString where = c.d_->target.isEmpty() ? c.address_ : c.d_->target;
    // The operator reads Spanish; what the transport said goes to the log.
    qCWarning(lcRemote).noquote() << "call failed:" << what << "on" << where << "status" << code << remoteStatusName(code) << "-"
                                  << detail;
    const QString serverMessage = isTransportText(detail) ? QString() : detail;
    switch (status.error_code()) {
    case grpc::StatusCode::UNAUTHENTICATED: {
        // Read before forgetSession, which wipes the token. The handler thus runs only when there
        // was a session to lose, and it already finds LoggedIn false.
        const bool hadSession = !c.d_->token.empty();
        c.forgetSession();
        // Runs before the throw, so an exception from the handler would reach the caller in place
        // of ESessionExpired.
        if (hadSession && c.OnSessionExpired)
            c.OnSessionExpired(&c);
        throw ESessionExpired(QStringLiteral("La sesión con el servidor de aplicaciones expiró o ya no es válida; "
                                             "inicie sesión de nuevo."),
                              code);
    }
    case grpc::StatusCode::UNAVAILABLE:
        throw ERemoteError(QStringLiteral("No hay comunicación con el servidor de aplicaciones en %1 (%2). Verifique "
                                          "que el servidor esté en funcionamiento y que la red llegue a él; si el "
                                          "problema sigue, avise al administrador del sistema.")
                                   .arg(where, what)
                               + (serverMessage.isEmpty() ? QString() : u' ' + serverMessage),
                           code);
    case grpc::StatusCode::CANCELLED:
        throw ERemoteError(QStringLiteral("Se canceló la llamada al servidor de aplicaciones (%1).").arg(what), code);
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
        if (serverMessage.isEmpty())
            throw ERemoteError(QStringLiteral("El servidor de aplicaciones no pudo atender %1: la respuesta es demasiado "
                                              "grande o el servidor está ocupado.")
                                   .arg(what),
                               code);
        throw ERemoteError(serverMessage, code);
    case grpc::StatusCode::UNIMPLEMENTED:
        if (serverMessage.isEmpty())
            throw ERemoteError(QStringLiteral("El servidor de aplicaciones no ofrece %1: su versión no corresponde a la "
                                              "de este programa.")
                                   .arg(what),
                               code);
        throw ERemoteError(serverMessage, code);
    case grpc::StatusCode::UNKNOWN:
    case grpc::StatusCode::INTERNAL:
    case grpc::StatusCode::DATA_LOSS:
        if (serverMessage.isEmpty())
            throw ERemoteError(QStringLiteral("El servidor de aplicaciones tuvo un error interno al atender %1; el "
                                              "detalle quedó en el registro.")
                                   .arg(what),
                               code);
        throw ERemoteError(serverMessage, code);
    // The server's own text is not used here; the seconds shown come from the settings for this
    // kind of call.
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        throw ERemoteError(QStringLiteral("El servidor de aplicaciones en %1 no respondió en %2 segundos (%3).")
                               .arg(where)
                               .arg(timeoutOf(c.settings_, kind))
                               .arg(what),
                           code);
    default:
        if (serverMessage.isEmpty())
            throw ERemoteError(QStringLiteral("El servidor de aplicaciones no pudo atender %1 (código %2).").arg(what).arg(code),
                               code);
        throw ERemoteError(serverMessage, code);
    }
}

// ------------------------------------------------------------------ arguments

Variant RCallArg::value() const
{
    // A referenced variable is read at this moment, not when the argument was built, so the
    // request carries its current content.
    if (variantRef_)
        return *variantRef_;
    if (textRef_)
        return Variant(*textRef_);
    return value_;
}

void RCallArg::assignBack(const Variant &value) const
{
    // An argument passed by plain value has neither reference and ignores what comes back. A text
    // variable cannot hold an array and becomes empty instead.
    if (variantRef_)
        *variantRef_ = value;
    else if (textRef_)
        *textRef_ = value.isArray() ? QString() : value.toString();
}

Variant RAppServer::Call(const QString &method, std::initializer_list<RCallArg> args)
{
    return Call(method, std::vector<RCallArg>(args));
}

namespace {

// Arguments carry no names, so their order here is the one takeReply uses to hand the values back.
pb::MethodCall methodCall(const QString &method, const std::vector<RCallArg> &args)
{
    pb::MethodCall request;
    request.set_method(utf8(method));
    for (const RCallArg &a : args)
        toWire(a.value(), request.add_args());
    return request;
}

Variant takeReply(const QString &method, const std::vector<RCallArg> &args, const pb::MethodReply &reply)
{
    // The server must return as many arguments as it got, including those passed by value. With
    // three sent and two returned this throws before a variable is touched.
    if (reply.args_size() != static_cast<int>(args.size()))
        throw ERemoteError(QStringLiteral("El servidor de aplicaciones devolvió %1 argumentos de los %2 enviados a %3.")
                               .arg(reply.args_size())
                               .arg(args.size())
                               .arg(method));
    // Everything is converted before anything is written back, so a bad value
    // leaves the caller's variables as they were.
    std::vector<Variant> back;
    back.reserve(args.size());
    Variant result;
    try {
        for (const pb::Variant &v : reply.args())
            back.push_back(fromWire(v));
        result = fromWire(reply.result());
    } catch (const EVariantError &e) {
        // A value that cannot be converted surfaces as a remote error naming the method, so
        // callers need not catch a second kind of exception.
        throw ERemoteError(QStringLiteral("%1 (%2)").arg(e.message(), method));
    }
    // If two arguments refer to the same variable, the later position wins.
    for (size_t i = 0; i < args.size(); ++i)
        args[i].assignBack(back[i]);
    return result;
}

} // namespace

Variant RAppServer::Call(const QString &method, const std::vector<RCallArg> &args)
{
    RRemoteConnection &c = *connection_;
    // Arguments are converted before prepare, so a value that cannot be sent fails without opening
    // the connection.
    const pb::MethodCall request = methodCall(method, args);
    grpc::ClientContext ctx;
    pb::AppServer::Stub &stub = RRemoteConnection::Impl::prepare(c, ctx, RCallKind::Method, true);
    pb::MethodReply reply;
    const grpc::Status status = stub.CallMethod(&ctx, request, &reply);
    if (!status.ok())
        RRemoteConnection::Impl::raise(c, status, RCallKind::Method, method);
    return takeReply(method, args, reply);
}

// A second thread reads the stream while the calling thread waits and runs the callback, so
// progress is called on the caller's own thread. The call returns when the stream has ended and
// the reader has been joined.
Variant RAppServer::CallWithProgress(const QString &method, const std::vector<RCallArg> &args,
                                     const std::function<void(const RMethodProgress &)> &progress, int tickMs)
{
    RRemoteConnection &c = *connection_;
    const pb::MethodCall request = methodCall(method, args);
    grpc::ClientContext ctx;
    pb::AppServer::Stub &stub = RRemoteConnection::Impl::prepare(c, ctx, RCallKind::Method, true);

    // Guards the variables below that the two threads share. Once done has been seen under the
    // lock the reader writes none of them again, so the code after the loop reads them without
    // locking.
    std::mutex mu;
    std::condition_variable changed;
    RMethodProgress latest;
    bool fresh = false, done = false;
    pb::MethodReply reply;
    bool gotReply = false;
    grpc::Status status;
    std::thread reader([&] {
        std::unique_ptr<grpc::ClientReader<pb::MethodProgress>> stream = stub.CallMethodWithProgress(&ctx, request);
        pb::MethodProgress m;
        // Read returns false both at a normal end and on a failure; Finish tells which it was.
        while (stream->Read(&m)) {
            std::lock_guard<std::mutex> g(mu);
            if (m.last()) {
                // The answer, and the method's own account of how it ended
                // when it got as far as running.
                const pb::RunOutcome &o = m.outcome();
                // Without an outcome the total from the last progress message is kept.
                if (m.has_outcome())
                    latest.total = o.total();
                latest.copied = o.copied();
                latest.deleted = o.deleted();
                latest.failed = o.failed();
                // The larger value is kept so that the count does not go backwards: 7 followed by
                // 5 stays 7.
                latest.chunks = std::max(latest.chunks, o.chunks());
                latest.elapsed = QString::fromStdString(o.elapsed());
                latest.last = true;
                reply = m.reply();
                gotReply = true;
            } else {
                latest.total = m.total();
                latest.copied = m.copied();
                latest.deleted = m.deleted();
                latest.failed = m.failed();
                latest.chunks = std::max(latest.chunks, m.chunks());
            }
            latest.elapsedMs = m.elapsed_ms();
            fresh = true;
            changed.notify_all();
        }
        // Finish can block until the status arrives, so it runs without the lock and the calling
        // thread can keep ticking meanwhile.
        grpc::Status st = stream->Finish();
        std::lock_guard<std::mutex> g(mu);
        status = st;
        done = true;
        changed.notify_all();
    });
    // Whatever the caller's callback throws, the reading thread ends first.
    struct Join {
        std::thread &t;
        grpc::ClientContext &ctx;
        // Stays true until the loop ends normally, so leaving through an exception also cancels
        // the call on the way out.
        bool cancel = true;
        ~Join()
        {
            // Cancelling makes a blocked Read return, so the join does not wait for the whole
            // method. The join itself is required: destroying a running std::thread ends the
            // program. The guard is declared after the variables the reader uses, so it is
            // destroyed before them.
            if (cancel)
                ctx.TryCancel();
            t.join();
        }
    } join{reader, ctx};
    for (;;) {
        RMethodProgress now;
        bool finished = false;
        {
            std::unique_lock<std::mutex> g(mu);
            // Wakes on news, at the end, or after tickMs, with 10 ms as the floor. A timeout also
            // leads to a callback, with unchanged figures, so the caller can keep its display
            // alive during a silent method.
            changed.wait_for(g, std::chrono::milliseconds(std::max(10, tickMs)), [&] { return fresh || done; });
            // The callback gets a copy, because it runs with the lock released and may take long
            // without holding up the reader.
            now = latest;
            fresh = false;
            finished = done;
        }
        // The final figures are not reported here: they wait until the status and the reply have
        // been checked below.
        if (finished)
            break;
        if (progress)
            progress(now);
    }
    join.cancel = false;
    if (!status.ok())
        RRemoteConnection::Impl::raise(c, status, RCallKind::Method, method);
    if (!gotReply)
        throw ERemoteError(QStringLiteral("El servidor de aplicaciones terminó %1 sin dar su resultado.").arg(method));
    // Runs before the arguments are written back; if the callback throws here, the caller's
    // variables are still unchanged.
    if (progress)
        progress(latest);
    return takeReply(method, args, reply);
}

// Travels with a context and the short timeout of its own, so it can be made from a progress
// callback while the method is still running. The number returned is the server's.
int RAppServer::CancelRunning()
{
    RRemoteConnection &c = *connection_;
    grpc::ClientContext ctx;
    pb::AppServer::Stub &stub = RRemoteConnection::Impl::prepare(c, ctx, RCallKind::Short, true);
    pb::CancelMethodRequest request;
    pb::CancelMethodReply reply;
    const grpc::Status status = stub.CancelMethod(&ctx, request, &reply);
    if (!status.ok())
        RRemoteConnection::Impl::raise(c, status, RCallKind::Short, QStringLiteral("Cancelar"));
    return reply.running();
}

// ------------------------------------------------------------------ connection

RRemoteConnection::RRemoteConnection(QObject *owner) : QObject(owner), d_(std::make_unique<Impl>()) {}

RRemoteConnection::~RRemoteConnection()
{
    // Close would otherwise call back for a connection that is being destroyed. It can still send
    // a logout, so destruction may take as long as that call.
    AfterConnect = nullptr;
    AfterDisconnect = nullptr;
    OnSessionExpired = nullptr;
    try {
        Close();
    } catch (...) {
        // Nobody is left to tell.
    }
}

void RRemoteConnection::SetServerGUID(const QString &guid)
{
    // The identity is checked while opening, so a changed value needs a new connection; the next
    // call that needs one opens it.
    if (guid != serverGuid_)
        Close();
    serverGuid_ = guid.trimmed();
}

void RRemoteConnection::SetServerName(const QString &name)
{
    if (name != serverName_)
        Close();
    serverName_ = name.trimmed();
}

void RRemoteConnection::SetAddress(const QString &address)
{
    // Setting the same address again keeps the connection and its session.
    if (address != address_)
        Close();
    address_ = address;
}

void RRemoteConnection::SetProtocol(const QString &protocol)
{
    if (protocol != protocol_)
        Close();
    // The name is not checked here; an unknown protocol throws when UsesTls is asked, which Open
    // does.
    protocol_ = protocol;
}

void RRemoteConnection::SetSettings(const RConnectionSettings &settings)
{
    // Closes without comparing, even when nothing changed. It comes before the assignment so that
    // the logout still runs with the old timeouts.
    Close();
    settings_ = settings;
}

// One of the three sources is enough: a grpcs address with protocol TCP still uses TLS. Address
// and protocol are both examined first, so a bad one throws even when the settings already ask for
// TLS.
bool RRemoteConnection::UsesTls() const
{
    const ParsedAddress a = parseAddress(address_);
    const std::optional<bool> byProtocol = protocolWantsTls(protocol_);
    return a.tls || settings_.UseTls || byProtocol.value_or(false);
}

void RRemoteConnection::checkIdentity(const RServerIdentity &answered) const
{
    // An expected value that is empty is not compared; when both are set, both must match,
    // ignoring case.
    const bool guidOk = serverGuid_.isEmpty() || answered.ClassId.trimmed().compare(serverGuid_, Qt::CaseInsensitive) == 0;
    const bool nameOk = serverName_.isEmpty() || answered.ProgramId.trimmed().compare(serverName_, Qt::CaseInsensitive) == 0;
    if (!guidOk || !nameOk)
        throw EServerIdentityError(
            QStringLiteral("El servidor en %1 no es el servidor de aplicaciones esperado: se esperaba %2 (%3) y "
                           "respondió %4 (%5).")
                .arg(d_->target, serverName_, serverGuid_, answered.ProgramId, answered.ClassId));
    // Protocol Buffers reads a number that was not sent as 0, so a server that gives no version is
    // refused as well.
    if (answered.ProtocolVersion < 1)
        throw EServerIdentityError(
            QStringLiteral("El servidor de aplicaciones en %1 no indica una versión de protocolo compatible.").arg(d_->target));
}

void RRemoteConnection::Open()
{
    if (connected_)
        return;
    // With both empty, checkIdentity would accept whichever server answered, so at least one is
    // demanded.
    if (serverGuid_.isEmpty() && serverName_.isEmpty())
        throw ERemoteError(QStringLiteral("La conexión %1 no tiene identificación del servidor de aplicaciones "
                                          "(ServerGUID o ServerName).")
                               .arg(objectName()));
    const ParsedAddress a = parseAddress(address_);
    const bool tls = UsesTls();
    // Decided before the channel exists, so nothing has been sent when this refuses.
    if (!tls && !settings_.AllowInsecure && !isLoopback(a.host))
        throw ERemoteError(QStringLiteral("La conexión con %1 no está cifrada y enviaría la contraseña en claro; use "
                                          "TLS o permita expresamente conexiones sin cifrar.")
                               .arg(a.target()));

    std::shared_ptr<grpc::ChannelCredentials> creds;
    grpc::ChannelArguments args;
    // 67108864 bytes. A larger reply fails with RESOURCE_EXHAUSTED, for which raise has its own
    // wording.
    args.SetMaxReceiveMessageSize(64 * 1024 * 1024);
    if (tls) {
        grpc::SslCredentialsOptions options;
        // Without a file the root certificates are left unset and gRPC falls back to its default
        // ones.
        if (!settings_.CAFile.isEmpty()) {
            QFile f(settings_.CAFile);
            if (!f.open(QIODevice::ReadOnly))
                throw ERemoteError(QStringLiteral("No se pudo leer el archivo de autoridades certificadoras \"%1\": %2")
                                       .arg(settings_.CAFile, f.errorString()));
            const QByteArray pem = f.readAll();
            options.pem_root_certs.assign(pem.constData(), static_cast<size_t>(pem.size()));
        }
        creds = grpc::SslCredentials(options);
        // Needed when the address used, such as a bare IP, is not the name in the server's
        // certificate.
        if (!settings_.TlsServerName.isEmpty())
            args.SetSslTargetNameOverride(utf8(settings_.TlsServerName));
    } else {
        creds = grpc::InsecureChannelCredentials();
    }

    // Set before the first call because raise and checkIdentity name it in their messages.
    // Creating the channel does not prove that a server is there; GetIdentity below does.
    d_->target = a.target();
    d_->channel = grpc::CreateCustomChannel(utf8(d_->target), creds, args);
    d_->stub = pb::AppServer::NewStub(d_->channel);

    // The context is set up by hand: prepare would find connected_ still false and call Open again
    // without end.
    grpc::ClientContext ctx;
    if (settings_.ConnectTimeout > 0)
        ctx.set_deadline(deadlineIn(settings_.ConnectTimeout));
    pb::IdentityReply reply;
    const grpc::Status status = d_->stub->GetIdentity(&ctx, pb::IdentityRequest(), &reply);
    // raise throws from inside the try, so a failed call and a wrong identity both drop the stub
    // and the channel. connected_ is still false then, and a later call starts afresh.
    try {
        if (!status.ok())
            Impl::raise(*this, status, RCallKind::Connect, QStringLiteral("identificación del servidor"));
        RServerIdentity answered{qstr(reply.class_id()), qstr(reply.program_id()), qstr(reply.server_version()),
                                 reply.protocol_version()};
        checkIdentity(answered);
        identity_ = answered;
    } catch (...) {
        d_->stub.reset();
        d_->channel.reset();
        throw;
    }
    // Set before the handler runs, so that calls made from AfterConnect do not enter Open again.
    // If the handler throws, the connection stays open.
    connected_ = true;
    if (AfterConnect)
        AfterConnect(this);
}

void RRemoteConnection::Close()
{
    if (!connected_)
        return;
    // The logout needs the stub and must find connected_ still true, or prepare would open a new
    // connection; both are therefore reset further down.
    if (LoggedIn()) {
        try {
            Logout();
        } catch (const Exception &) {
            // The session ends on the server by itself once idle.
        }
    }
    // Also covers a logout that failed before it could forget the token. SessionEnded runs here
    // even when Logout has already triggered it.
    forgetSession();
    d_->stub.reset();
    d_->channel.reset();
    connected_ = false;
    identity_ = RServerIdentity();
    // Comes last, so the handler finds the connection closed and the identity empty.
    if (AfterDisconnect)
        AfterDisconnect(this);
}

bool RRemoteConnection::LoggedIn() const
{
    // Tells only what is known on this side: a session the server has already dropped still counts
    // until a call is rejected.
    return !d_->token.empty();
}

void RRemoteConnection::forgetSession()
{
    d_->wipeToken();
    SessionEnded();
}

void RRemoteConnection::Logout()
{
    if (!LoggedIn())
        return;
    grpc::ClientContext ctx;
    // prepare copies the token into the call's metadata, which is why it can be wiped before the
    // call is sent.
    pb::AppServer::Stub &stub = Impl::prepare(*this, ctx, RCallKind::Short, true);
    // Forgotten before the answer: a session that cannot be ended here still
    // ends on the server when it has been idle long enough.
    forgetSession();
    pb::LogoutReply reply;
    const grpc::Status status = stub.Logout(&ctx, pb::LogoutRequest(), &reply);
    // UNAUTHENTICATED means that the session was already gone, which is the result wanted here, so
    // it is not an error.
    if (!status.ok() && status.error_code() != grpc::StatusCode::UNAUTHENTICATED)
        Impl::raise(*this, status, RCallKind::Short, QStringLiteral("cierre de sesión"));
}

} // namespace platform
