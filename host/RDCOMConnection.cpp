/*
 * Opens the suite's session over gRPC and keeps what the server answered about it. Login and
 * SelectCompany follow one path: build the request, let Impl::prepare ready the context and give
 * the stub, make the call, turn a failed status into an exception, and check the reply before
 * session_ changes. SelectCompany alters the session_ that Login filled, and SessionEnded empties
 * it. ApplyAppServerEnvironment touches no connection; it only edits a settings record.
 */
#include "host/RDCOMConnection.h"

#include "platform/core/Exceptions.h"
#include "platform/remote/RRemoteConnectionImpl.h"
#include "platform/remote/RemoteErrors.h"
#include "wire/WireText.h"

#include <QByteArray>

namespace pb = ::vgn::appserver;
using platform::ERemoteError;
using platform::RCallKind;

namespace {

using vgn::wire::qstr;
using vgn::wire::utf8;

// The wire carries the code in 32 bits and the suite keeps 16. The range is checked before the
// cast, since 65537 would otherwise turn into company 1.
int16_t companyCode(int32_t code)
{
    if (code < INT16_MIN || code > INT16_MAX)
        throw ERemoteError(
            QStringLiteral("El servidor de aplicaciones respondió un código de empresa fuera de rango: %1.").arg(code));
    return static_cast<int16_t>(code);
}

// An unset variable keeps the current value. One that is set must hold a whole number from 0 up: "
// 30 " gives 30, while "30s", "-1" and an empty text raise.
int envInt(const char *name, int current)
{
    const QByteArray raw = qgetenv(name);
    if (raw.isNull())
        return current;
    bool ok = false;
    const int v = QString::fromLocal8Bit(raw).trimmed().toInt(&ok);
    if (!ok || v < 0)
        throw platform::EConvertError(QStringLiteral("La variable %1 debe ser un número de segundos, no \"%2\".")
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
    // An empty text means false here, whereas envInt rejects it; only an unset variable keeps the
    // current value.
    if (v == u"0" || v == u"false" || v == u"no" || v.isEmpty())
        return false;
    throw platform::EConvertError(
        QStringLiteral("La variable %1 debe ser 1 o 0, no \"%2\".").arg(QString::fromLatin1(name), QString::fromLocal8Bit(raw)));
}

} // namespace

RDCOMConnection::RDCOMConnection(QObject *owner) : RRemoteConnection(owner) {}

RDCOMConnection::~RDCOMConnection() = default;

void RDCOMConnection::SessionEnded()
{
    session_ = RSession();
}

const RSession &RDCOMConnection::Login(const QString &user, const QString &password, std::optional<int16_t> company,
                                       const QString &program, const QString &clientVersion)
{
    // The open session is ended before the new one is requested, so a login that then fails does
    // not bring it back.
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
        // Refused credentials are told apart from other failures: the user reads the server's own
        // message, or a fixed text when that is blank.
        if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED) {
            const QString m = qstr(status.error_message()).trimmed();
            throw ERemoteError(m.isEmpty() ? QStringLiteral("Usuario o contraseña incorrectos.") : m,
                               static_cast<int>(status.error_code()));
        }
        Impl::raise(*this, status, RCallKind::Short, QStringLiteral("inicio de sesión"));
    }
    const auto wipe = [&] { reply.mutable_token()->assign(reply.token().size(), '\0'); };
    if (reply.token().empty() || reply.session_id() <= 0) {
        wipe();
        throw ERemoteError(QStringLiteral("El servidor de aplicaciones respondió el inicio de sesión sin una sesión válida."));
    }
    // Built in a local record because companyCode can throw halfway through the list; session_
    // changes only once every field has converted.
    RSession s;
    try {
        s.SessionID = reply.session_id();
        s.UserCode = qstr(reply.user_code());
        s.UserType = qstr(reply.user_type());
        s.Audit = reply.audit();
        for (const pb::Company &co : reply.companies())
            s.Companies.push_back({companyCode(co.code()), qstr(co.name())});
        s.Company = companyCode(reply.company());
        s.IdleTimeoutSeconds = reply.idle_timeout_seconds();
    } catch (...) {
        wipe();
        throw;
    }
    Impl::startSession(*this, *reply.mutable_token());
    session_ = std::move(s);
    return session_;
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
    // A reply without a company counts as agreement, and the result then has an empty name. The
    // comparison uses the 32-bit code: asking for 5 and getting 65541 is a mismatch, though a cast
    // to 16 bits would yield 5.
    const int32_t code = reply.has_company() ? reply.company().code() : company;
    if (code != company)
        throw ERemoteError(
            QStringLiteral("El servidor de aplicaciones seleccionó la empresa %1 en lugar de la %2.").arg(code).arg(company));
    RCompany result{company, qstr(reply.company().name())};
    session_.Company = company;
    return result;
}

void ApplyAppServerEnvironment(platform::RConnectionSettings &s)
{
    // Fields are replaced one after another, so a bad value raises with the earlier ones already
    // changed. The two text variables also count when set to nothing, and then clear their field.
    s.UseTls = envBool("VGN_APPSERVER_TLS", s.UseTls);
    if (qEnvironmentVariableIsSet("VGN_APPSERVER_CA_FILE"))
        s.CAFile = qEnvironmentVariable("VGN_APPSERVER_CA_FILE");
    if (qEnvironmentVariableIsSet("VGN_APPSERVER_TLS_NAME"))
        s.TlsServerName = qEnvironmentVariable("VGN_APPSERVER_TLS_NAME");
    s.AllowInsecure = envBool("VGN_APPSERVER_INSECURE", s.AllowInsecure);
    s.ConnectTimeout = envInt("VGN_APPSERVER_CONNECT_TIMEOUT", s.ConnectTimeout);
    s.CallTimeout = envInt("VGN_APPSERVER_CALL_TIMEOUT", s.CallTimeout);
    s.DataTimeout = envInt("VGN_APPSERVER_DATA_TIMEOUT", s.DataTimeout);
    s.MethodTimeout = envInt("VGN_APPSERVER_METHOD_TIMEOUT", s.MethodTimeout);
}
