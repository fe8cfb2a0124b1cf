/*
 * Connects to the application server over gRPC, keeps a session there and runs remote methods on
 * it. Open works out address and TLS, dials and checks the server's identity; Login stores the
 * session token. Calls made after that start in Impl::prepare, which opens on demand, adds the
 * token and sets the deadline, while Impl::raise turns a failed status into an exception. The
 * token is the shared state: it alone marks a session as present, and raise forgets a refused one.
 * Changing the settings or the server closes the connection.
 */
#include "ConnectionImpl.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include "RemoteErrors.h"
#include "WireConversion.h"

#include "platform/core/IniFile.h"

#include <QFile>
#include <QRegularExpression>
#include <chrono>

namespace platform {

namespace pb = ::vgn::appserver;
using remote::fromWire;
using remote::toWire;

namespace {

constexpr int DefaultPort = 50051;

QString qstr(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// host is kept without brackets; target() puts them back around an IPv6 address, because the colon
// before the port would otherwise be read as part of it: host ::1 and port 6000 give [::1]:6000.
struct ParsedAddress {
    QString host;
    int port = DefaultPort;
    bool tls = false;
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
    static const QRegularExpression hostChars(QStringLiteral("^[A-Za-z0-9._:%-]+$"));
    if (a.host.isEmpty() || !hostChars.match(a.host).hasMatch())
        throw bad();
    if (!portText.isNull()) {
        bool ok = false;
        a.port = portText.toInt(&ok);
        if (!ok || a.port < 1 || a.port > 65535)
            throw bad();
    }
    return a;
}

// Judges the written name only and resolves nothing: localhost, ::1 and four-part 127 addresses
// count, so another name for the own machine does not. Open lets a connection without TLS pass for
// these.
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
    if (p == u"TCP" || p == u"TCP/IP" || p == u"DCOM" || p == u"GRPC")
        return false;
    if (p == u"TLS" || p == u"SSL" || p == u"GRPCS" || p == u"HTTPS")
        return true;
    throw ERemoteError(QStringLiteral("Protocolo de conexión desconocido: \"%1\".").arg(protocol));
}

std::chrono::system_clock::time_point deadlineIn(int seconds)
{
    return std::chrono::system_clock::now() + std::chrono::seconds(seconds);
}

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

// An unset variable keeps the current value. A set one must be a whole number of at least 0; an
// empty text is no number and raises EConvertError, unlike in envBool, where it means false.
int envInt(const char *name, int current)
{
    const QByteArray raw = qgetenv(name);
    if (raw.isNull())
        return current;
    bool ok = false;
    const int v = QString::fromLocal8Bit(raw).trimmed().toInt(&ok);
    if (!ok || v < 0)
        throw EConvertError(QStringLiteral("La variable %1 debe ser un número de segundos, no \"%2\".")
                                .arg(QString::fromLatin1(name), QString::fromLocal8Bit(raw)));
    return v;
}

bool envBool(const char *name, bool current)
{
    const QByteArray raw = qgetenv(name);
    if (raw.isNull())
        return current;
    const QString v = QString::fromLocal8Bit(raw).trimmed().toLower();
    if (v == u"1" || v == u"true" || v == u"yes" || v == u"si" || v == u"sí")
        return true;
    if (v == u"0" || v == u"false" || v == u"no" || v.isEmpty())
        return false;
    throw EConvertError(QStringLiteral("La variable %1 debe ser 1 o 0, no \"%2\".")
                            .arg(QString::fromLatin1(name), QString::fromLocal8Bit(raw)));
}

} // namespace

// ------------------------------------------------------------------ settings

RConnectionSettings RConnectionSettings::FromIniFile(const IniFile &file, const QString &section)
{
    // The defaults of a fresh object serve as fallbacks, so a missing key leaves its default.
    // Negative timeouts become 0, which switches that deadline off: ConnectTimeout=-5 lets the
    // identity call in Open run without one.
    RConnectionSettings s;
    s.UseTls = file.ReadBool(section, QStringLiteral("UseTls"), s.UseTls);
    s.CAFile = file.ReadString(section, QStringLiteral("CAFile"), s.CAFile);
    s.TlsServerName = file.ReadString(section, QStringLiteral("TlsServerName"), s.TlsServerName);
    s.AllowInsecure = file.ReadBool(section, QStringLiteral("AllowInsecure"), s.AllowInsecure);
    s.ConnectTimeout = std::max(0, file.ReadInteger(section, QStringLiteral("ConnectTimeout"), s.ConnectTimeout));
    s.CallTimeout = std::max(0, file.ReadInteger(section, QStringLiteral("CallTimeout"), s.CallTimeout));
    s.DataTimeout = std::max(0, file.ReadInteger(section, QStringLiteral("DataTimeout"), s.DataTimeout));
    s.MethodTimeout = std::max(0, file.ReadInteger(section, QStringLiteral("MethodTimeout"), s.MethodTimeout));
    return s;
}

// Overrides only what the environment sets, so it belongs after FromIniFile when the environment
// is to win. Fields are taken in order, and a malformed number or flag throws with the earlier
// fields already changed; work on a copy if that matters.
void RConnectionSettings::ApplyEnvironment()
{
    UseTls = envBool("VGN_APPSERVER_TLS", UseTls);
    if (qEnvironmentVariableIsSet("VGN_APPSERVER_CA_FILE"))
        CAFile = qEnvironmentVariable("VGN_APPSERVER_CA_FILE");
    if (qEnvironmentVariableIsSet("VGN_APPSERVER_TLS_NAME"))
        TlsServerName = qEnvironmentVariable("VGN_APPSERVER_TLS_NAME");
    AllowInsecure = envBool("VGN_APPSERVER_INSECURE", AllowInsecure);
    ConnectTimeout = envInt("VGN_APPSERVER_CONNECT_TIMEOUT", ConnectTimeout);
    CallTimeout = envInt("VGN_APPSERVER_CALL_TIMEOUT", CallTimeout);
    DataTimeout = envInt("VGN_APPSERVER_DATA_TIMEOUT", DataTimeout);
    MethodTimeout = envInt("VGN_APPSERVER_METHOD_TIMEOUT", MethodTimeout);
}

// ------------------------------------------------------------------ impl

void RDCOMConnection::Impl::wipeToken()
{
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // about to be released. The zeros must go in before clear(), which sets the size the loop runs
    // on to 0.
    volatile char *p = token.data();
    for (size_t i = 0; i < token.size(); ++i)
        p[i] = 0;
    token.clear();
    token.shrink_to_fit();
}

// The common start of a call. It needs a fresh ClientContext, since gRPC allows one call per
// context, and belongs right before the call, since the deadline is a point in time that is fixed
// here. A closed connection is opened first, with all that Open can throw.
pb::AppServer::Stub &RDCOMConnection::Impl::prepare(RDCOMConnection &c, grpc::ClientContext &ctx, RCallKind kind,
                                                     bool needsSession)
{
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

void RDCOMConnection::Impl::raise(RDCOMConnection &c, const grpc::Status &status, RCallKind kind, const QString &what)
{
    const QString serverMessage = qstr(status.error_message()).trimmed();
    const int code = static_cast<int>(status.error_code());
    const QString where = c.d_->target.isEmpty() ? c.address_ : c.d_->target;
    switch (status.error_code()) {
    case grpc::StatusCode::UNAUTHENTICATED: {
        // The token and session are cleared before the handler runs, so it sees LoggedIn() false
        // and may log in again. It is told only when there was a token, so further refused calls
        // do not repeat the notice. The exception follows even after a new login, because the
        // failed call is not sent again.
        const bool hadSession = !c.d_->token.empty();
        c.d_->wipeToken();
        c.session_ = RSession();
        if (hadSession && c.OnSessionExpired)
            c.OnSessionExpired(&c);
        throw ESessionExpired(QStringLiteral("La sesión con el servidor de aplicaciones expiró o ya no es válida; "
                                             "inicie sesión de nuevo."),
                              code);
    }
    case grpc::StatusCode::UNAVAILABLE:
        throw ERemoteError(QStringLiteral("No hay comunicación con el servidor de aplicaciones en %1 (%2): %3")
                               .arg(where, what, serverMessage),
                           code);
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
    // A reference is read at the moment of the call, so the variable's current value is sent, not
    // the one it had when the argument was made.
    if (variantRef_)
        return *variantRef_;
    if (textRef_)
        return Variant(*textRef_);
    return value_;
}

// Writes through the reference into the caller's variable; an argument given as a plain value has
// nowhere to go and is ignored. A text variable cannot take an array and becomes empty instead.
void RCallArg::assignBack(const Variant &value) const
{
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
    // Arguments are matched by position and the reply must return each one, changed or not. Three
    // sent and two returned raises an error before a variable is touched.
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
        throw ERemoteError(QStringLiteral("%1 (%2)").arg(e.message(), method));
    }
    for (size_t i = 0; i < args.size(); ++i)
        args[i].assignBack(back[i]);
    return result;
}

} // namespace

Variant RAppServer::Call(const QString &method, const std::vector<RCallArg> &args)
{
    RDCOMConnection &c = *connection_;
    const pb::MethodCall request = methodCall(method, args);
    grpc::ClientContext ctx;
    pb::AppServer::Stub &stub = RDCOMConnection::Impl::prepare(c, ctx, RCallKind::Method, true);
    pb::MethodReply reply;
    const grpc::Status status = stub.CallMethod(&ctx, request, &reply);
    if (!status.ok())
        RDCOMConnection::Impl::raise(c, status, RCallKind::Method, method);
    return takeReply(method, args, reply);
}

// Runs the method as a stream read by a second thread, while the calling thread waits here and
// runs the callback itself, so the callback may touch the caller's state without locking against
// the reader. The two threads share the variables below under mu. The result and the writing back
// of arguments are handled as in Call.
Variant RAppServer::CallWithProgress(const QString &method, const std::vector<RCallArg> &args,
                                     const std::function<void(const RMethodProgress &)> &progress, int tickMs)
{
    RDCOMConnection &c = *connection_;
    const pb::MethodCall request = methodCall(method, args);
    grpc::ClientContext ctx;
    pb::AppServer::Stub &stub = RDCOMConnection::Impl::prepare(c, ctx, RCallKind::Method, true);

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
        while (stream->Read(&m)) {
            std::lock_guard<std::mutex> g(mu);
            // The last message carries the answer and the final counts only.
            if (!m.last())
                latest.total = m.total();
            latest.copied = m.copied();
            latest.deleted = m.deleted();
            latest.failed = m.failed();
            // chunks does not go back, even if a message, such as the last, carries a lower
            // number: after 7, a 0 leaves 7.
            latest.chunks = std::max(latest.chunks, m.chunks());
            latest.elapsedMs = m.elapsed_ms();
            fresh = true;
            if (m.last()) {
                reply = m.reply();
                gotReply = true;
            }
            changed.notify_all();
        }
        grpc::Status st = stream->Finish();
        std::lock_guard<std::mutex> g(mu);
        // done is set together with status under the lock after the stream has ended, so once the
        // other thread has seen it, status, reply and latest are final and can be read without mu.
        status = st;
        done = true;
        changed.notify_all();
    });
    // Whatever the caller's callback throws, the reading thread ends first.
    struct Join {
        std::thread &t;
        grpc::ClientContext &ctx;
        bool cancel = true;
        // Cancelling first makes a blocked Read return, without which join() could wait for the
        // whole remaining method. Destroying a std::thread that was not joined would end the
        // program.
        ~Join()
        {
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
            // Wakes on news or after tickMs, at least 10 ms, so the callback also runs when
            // nothing arrived and then gets the same numbers again. The lower bound keeps a tick
            // of 0 from becoming a busy loop.
            changed.wait_for(g, std::chrono::milliseconds(std::max(10, tickMs)), [&] { return fresh || done; });
            // Copied under the lock and used outside it, so a slow callback does not hold up the
            // reader.
            now = latest;
            fresh = false;
            finished = done;
        }
        if (finished)
            break;
        if (progress)
            progress(now);
    }
    join.cancel = false;
    if (!status.ok())
        RDCOMConnection::Impl::raise(c, status, RCallKind::Method, method);
    if (!gotReply)
        throw ERemoteError(QStringLiteral("El servidor de aplicaciones terminó %1 sin dar su resultado.").arg(method));
    // The loop leaves without reporting once done is seen, so the final counts are given here, and
    // only for a call that succeeded.
    if (progress)
        progress(latest);
    return takeReply(method, args, reply);
}

// Sent as a short call with a context of its own, so it can be made from the callback of
// CallWithProgress while that call is still running.
int RAppServer::CancelRunning()
{
    RDCOMConnection &c = *connection_;
    grpc::ClientContext ctx;
    pb::AppServer::Stub &stub = RDCOMConnection::Impl::prepare(c, ctx, RCallKind::Short, true);
    pb::CancelMethodRequest request;
    pb::CancelMethodReply reply;
    const grpc::Status status = stub.CancelMethod(&ctx, request, &reply);
    if (!status.ok())
        RDCOMConnection::Impl::raise(c, status, RCallKind::Short, QStringLiteral("Cancelar"));
    return reply.running();
}

// ------------------------------------------------------------------ connection

RDCOMConnection::RDCOMConnection(QObject *owner) : QObject(owner), d_(std::make_unique<Impl>()) {}

RDCOMConnection::~RDCOMConnection()
{
    // The handlers would get an object that is being destroyed, so they are dropped before Close
    // can call them.
    AfterConnect = nullptr;
    AfterDisconnect = nullptr;
    OnSessionExpired = nullptr;
    try {
        Close();
    } catch (...) {
        // Nobody is left to tell.
    }
}

void RDCOMConnection::SetServerGUID(const QString &guid)
{
    // Closing comes before the change, so the old session is ended under the old identity; the
    // next call opens again and checks the new one. The other setters follow the same order.
    if (guid != serverGuid_)
        Close();
    serverGuid_ = guid.trimmed();
}

void RDCOMConnection::SetServerName(const QString &name)
{
    if (name != serverName_)
        Close();
    serverName_ = name.trimmed();
}

void RDCOMConnection::SetAddress(const QString &address)
{
    if (address != address_)
        Close();
    address_ = address;
}

void RDCOMConnection::SetProtocol(const QString &protocol)
{
    if (protocol != protocol_)
        Close();
    protocol_ = protocol;
}

void RDCOMConnection::SetSettings(const RConnectionSettings &settings)
{
    Close();
    settings_ = settings;
}

bool RDCOMConnection::UsesTls() const
{
    const ParsedAddress a = parseAddress(address_);
    const std::optional<bool> byProtocol = protocolWantsTls(protocol_);
    return a.tls || settings_.UseTls || byProtocol.value_or(false);
}

void RDCOMConnection::checkIdentity(const RServerIdentity &answered) const
{
    // An empty expectation accepts any answer, but Open insists on at least one of the two. If
    // both are set, both must match, letter case aside.
    const bool guidOk = serverGuid_.isEmpty() || answered.ClassId.trimmed().compare(serverGuid_, Qt::CaseInsensitive) == 0;
    const bool nameOk =
        serverName_.isEmpty() || answered.ProgramId.trimmed().compare(serverName_, Qt::CaseInsensitive) == 0;
    if (!guidOk || !nameOk)
        throw EServerIdentityError(
            QStringLiteral("El servidor en %1 no es el servidor de aplicaciones esperado: se esperaba %2 (%3) y "
                           "respondió %4 (%5).")
                .arg(d_->target, serverName_, serverGuid_, answered.ProgramId, answered.ClassId));
    if (answered.ProtocolVersion < 1)
        throw EServerIdentityError(
            QStringLiteral("El servidor de aplicaciones en %1 no indica una versión de protocolo compatible.").arg(d_->target));
}

void RDCOMConnection::Open()
{
    if (connected_)
        return;
    if (serverGuid_.isEmpty() && serverName_.isEmpty())
        throw ERemoteError(QStringLiteral("La conexión %1 no tiene identificación del servidor de aplicaciones "
                                          "(ServerGUID o ServerName).")
                               .arg(objectName()));
    const ParsedAddress a = parseAddress(address_);
    const bool tls = UsesTls();
    // Refused before the channel exists, so nothing goes to a remote host in clear unless
    // AllowInsecure permits it.
    if (!tls && !settings_.AllowInsecure && !isLoopback(a.host))
        throw ERemoteError(QStringLiteral("La conexión con %1 no está cifrada y enviaría la contraseña en claro; use "
                                          "TLS o permita expresamente conexiones sin cifrar.")
                               .arg(a.target()));

    std::shared_ptr<grpc::ChannelCredentials> creds;
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(64 * 1024 * 1024);
    if (tls) {
        grpc::SslCredentialsOptions options;
        if (!settings_.CAFile.isEmpty()) {
            QFile f(settings_.CAFile);
            if (!f.open(QIODevice::ReadOnly))
                throw ERemoteError(QStringLiteral("No se pudo leer el archivo de autoridades certificadoras \"%1\": %2")
                                       .arg(settings_.CAFile, f.errorString()));
            const QByteArray pem = f.readAll();
            options.pem_root_certs.assign(pem.constData(), static_cast<size_t>(pem.size()));
        }
        creds = grpc::SslCredentials(options);
        if (!settings_.TlsServerName.isEmpty())
            args.SetSslTargetNameOverride(utf8(settings_.TlsServerName));
    } else {
        creds = grpc::InsecureChannelCredentials();
    }

    d_->target = a.target();
    d_->channel = grpc::CreateCustomChannel(utf8(d_->target), creds, args);
    d_->stub = pb::AppServer::NewStub(d_->channel);

    grpc::ClientContext ctx;
    if (settings_.ConnectTimeout > 0)
        ctx.set_deadline(deadlineIn(settings_.ConnectTimeout));
    pb::IdentityReply reply;
    const grpc::Status status = d_->stub->GetIdentity(&ctx, pb::IdentityRequest(), &reply);
    try {
        if (!status.ok())
            Impl::raise(*this, status, RCallKind::Connect, QStringLiteral("identificación del servidor"));
        RServerIdentity answered{qstr(reply.class_id()), qstr(reply.program_id()), qstr(reply.server_version()),
                                 reply.protocol_version()};
        checkIdentity(answered);
        identity_ = answered;
    } catch (...) {
        // connected_ is still false here, so Close would do nothing; the half-built channel has to
        // be dropped on the spot. target stays for later messages.
        d_->stub.reset();
        d_->channel.reset();
        throw;
    }
    // Set before the handler runs, which may then make calls of its own without prepare opening a
    // second time.
    connected_ = true;
    if (AfterConnect)
        AfterConnect(this);
}

void RDCOMConnection::Close()
{
    if (!connected_)
        return;
    // Logout needs the stub, the token and connected_ still true, or prepare would try to open
    // again; so it comes before the rest is torn down. A failed logout does not stop the closing.
    if (LoggedIn()) {
        try {
            Logout();
        } catch (const Exception &) {
            // The session ends on the server by itself once idle.
        }
    }
    d_->wipeToken();
    d_->stub.reset();
    d_->channel.reset();
    connected_ = false;
    identity_ = RServerIdentity();
    session_ = RSession();
    if (AfterDisconnect)
        AfterDisconnect(this);
}

bool RDCOMConnection::LoggedIn() const { return !d_->token.empty(); }

const RSession &RDCOMConnection::Login(const QString &user, const QString &password, std::optional<int16_t> company,
                                       const QString &program, const QString &clientVersion)
{
    // An old session is ended first. If the server call for that fails, the exception leaves here,
    // but Logout has already forgotten the token, so a second attempt goes on to log in.
    if (LoggedIn())
        Logout();
    pb::LoginRequest request;
    request.set_user(utf8(user));
    request.set_password(utf8(password));
    if (company)
        request.set_company(*company);
    request.set_program(utf8(program));
    request.set_client_version(utf8(clientVersion));

    grpc::ClientContext ctx;
    pb::AppServer::Stub &stub = Impl::prepare(*this, ctx, RCallKind::Short, false);
    pb::LoginReply reply;
    const grpc::Status status = stub.Login(&ctx, request, &reply);
    // The request held the password; it goes no further than this frame.
    request.mutable_password()->assign(request.password().size(), '\0');
    if (!status.ok()) {
        // Before login there is no session to expire, so this status means refused credentials and
        // bypasses raise, which would speak of an expired session.
        if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED) {
            const QString m = qstr(status.error_message()).trimmed();
            throw ERemoteError(m.isEmpty() ? QStringLiteral("Usuario o contraseña incorrectos.") : m,
                               static_cast<int>(status.error_code()));
        }
        Impl::raise(*this, status, RCallKind::Short, QStringLiteral("inicio de sesión"));
    }
    if (reply.token().empty() || reply.session_id() <= 0)
        throw ERemoteError(QStringLiteral("El servidor de aplicaciones respondió el inicio de sesión sin una sesión válida."));
    // The wire has 32-bit company codes and RSession 16-bit ones: 1200 passes, while 40000 is
    // above 32767 and raises an error instead of being cut.
    const auto toCompany = [](int32_t code) {
        if (code < INT16_MIN || code > INT16_MAX)
            throw ERemoteError(QStringLiteral("El servidor de aplicaciones respondió un código de empresa fuera de rango: %1.")
                                   .arg(code));
        return static_cast<int16_t>(code);
    };
    // Filled in a local first; the token is stored only after the fields have been converted, so a
    // company code out of range leaves the connection logged out.
    RSession s;
    s.SessionID = reply.session_id();
    s.UserCode = qstr(reply.user_code());
    s.UserType = qstr(reply.user_type());
    s.Audit = reply.audit();
    for (const pb::Company &co : reply.companies())
        s.Companies.push_back({toCompany(co.code()), qstr(co.name())});
    s.Company = toCompany(reply.company());
    s.IdleTimeoutSeconds = reply.idle_timeout_seconds();
    d_->token = reply.token();
    reply.mutable_token()->assign(reply.token().size(), '\0');
    session_ = std::move(s);
    return session_;
}

void RDCOMConnection::Logout()
{
    if (!LoggedIn())
        return;
    grpc::ClientContext ctx;
    // prepare has to run before the token is wiped, since it copies it into the call's metadata.
    pb::AppServer::Stub &stub = Impl::prepare(*this, ctx, RCallKind::Short, true);
    // Forgotten before the answer: a session that cannot be ended here still
    // ends on the server when it has been idle long enough.
    d_->wipeToken();
    session_ = RSession();
    pb::LogoutReply reply;
    const grpc::Status status = stub.Logout(&ctx, pb::LogoutRequest(), &reply);
    // A refused token means the session is already over, which is the wanted result. Other
    // failures are raised, with the session forgotten here all the same.
    if (!status.ok() && status.error_code() != grpc::StatusCode::UNAUTHENTICATED)
        Impl::raise(*this, status, RCallKind::Short, QStringLiteral("cierre de sesión"));
}

RCompany RDCOMConnection::SelectCompany(int16_t company)
{
    pb::SelectCompanyRequest request;
    request.set_company(company);
    grpc::ClientContext ctx;
    pb::AppServer::Stub &stub = Impl::prepare(*this, ctx, RCallKind::Short, true);
    pb::SelectCompanyReply reply;
    const grpc::Status status = stub.SelectCompany(&ctx, request, &reply);
    if (!status.ok())
        Impl::raise(*this, status, RCallKind::Short, QStringLiteral("selección de empresa"));
    // A reply without a company counts as agreement with the request. If 3 was asked for and 5
    // comes back, the error leaves session_.Company as it was.
    const int32_t code = reply.has_company() ? reply.company().code() : company;
    if (code != company)
        throw ERemoteError(QStringLiteral("El servidor de aplicaciones seleccionó la empresa %1 en lugar de la %2.")
                               .arg(code)
                               .arg(company));
    RCompany result{company, qstr(reply.company().name())};
    session_.Company = company;
    return result;
}

} // namespace platform
