// The connection against a fake application server on 127.0.0.1: identity,
// addresses, session tokens, late-bound calls with arguments by reference,
// errors.
#include "fake_appserver.h"
#include "session_connection.h"

#include "platform/remote/RRemoteConnection.h"
#include "platform/remote/RemoteErrors.h"
#include "platform/remote/WireConversion.h"
#include "wire/ServerIdentity.h"

#include <gtest/gtest.h>
#include <thread>

using namespace platform;
using vgn::test::FakeAppServer;
using vgn::test::SessionConnection;
namespace pb = ::vgn::appserver;

namespace {

// Both halves of the expected identity come from the shared wire definitions, which keeps the
// tests in step with what the client and the server agree on.
const QString kGuid = vgn::wire::serverClassId();
const QString kName = vgn::wire::serverProgramId();

// Sets up a server and a connection that knows its address and expected identity but is not open.
// Each test then opens or logs in itself, after altering what the fake answers or how the
// connection is configured.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cnx.SetServerGUID(kGuid);
        cnx.SetServerName(kName);
        cnx.SetAddress(QString::fromStdString(server.address()));
    }
    // Needs no Open beforehand: Login opens the connection when it is closed.
    void login() { cnx.Login(QStringLiteral("ADMIN"), QStringLiteral("secreto")); }

    // The server is declared first and so destroyed last, which lets the connection log out while
    // there is still someone to answer.
    FakeAppServer server;
    SessionConnection cnx;
};

TEST_F(ConnectionTest, OpensOnTheExpectedServer)
{
    int connects = 0;
    // Counting the event shows whether a second Open really does nothing, which Connected() alone
    // could not tell.
    cnx.AfterConnect = [&](RRemoteConnection *) { ++connects; };
    cnx.Open();
    EXPECT_TRUE(cnx.Connected());
    EXPECT_EQ(cnx.ServerIdentity().ProgramId, kName);
    EXPECT_EQ(connects, 1);
    cnx.Open(); // already open: nothing new
    EXPECT_EQ(connects, 1);
}

TEST_F(ConnectionTest, IdentityComparedWithoutRegardToCase)
{
    // These are written out rather than derived from the constants, so they have to be changed
    // along with them.
    server.classId = "{e933c066-630f-40fe-a003-2c5b13306191}";
    server.programId = "vgnpmtab.vgnpmtabdmr";
    EXPECT_NO_THROW(cnx.Open());
}

TEST_F(ConnectionTest, RefusesAServerWithAnotherIdentity)
{
    struct Case {
        std::string classId;
        std::string programId;
        uint32_t protocol;
    };
    const std::string guid = kGuid.toStdString(), name = kName.toStdString();
    // Each case spoils one part and keeps the others right: class id, program id, then protocol
    // version. A check that skipped one of them would let its case through.
    for (const Case &c :
         {Case{"{00000000-0000-0000-0000-000000000000}", name, 1}, Case{guid, "Otro.Servidor", 1}, Case{guid, name, 0}}) {
        // The connection is reused from case to case, so a refused Open must leave nothing behind,
        // and the next one must ask the server for its identity afresh.
        server.classId = c.classId;
        server.programId = c.programId;
        server.protocolVersion = c.protocol;
        try {
            cnx.Open();
            ADD_FAILURE() << "accepted " << c.classId << " " << c.programId;
        } catch (const EServerIdentityError &e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
        EXPECT_FALSE(cnx.Connected());
        // Login on a closed connection goes through the same identity check, so the refusal comes
        // before any session exists.
        EXPECT_THROW(cnx.Login(QStringLiteral("ADMIN"), QStringLiteral("secreto")), EServerIdentityError);
        EXPECT_FALSE(cnx.LoggedIn());
    }
}

TEST_F(ConnectionTest, MismatchMessageNamesBothIdentities)
{
    server.programId = "Otro.Servidor";
    try {
        cnx.Open();
        FAIL();
    } catch (const EServerIdentityError &e) {
        // Expected and received names both have to appear, so the operator can see which server
        // answered in place of which.
        EXPECT_TRUE(e.message().contains(kName));
        EXPECT_TRUE(e.message().contains(QStringLiteral("Otro.Servidor")));
    }
}

TEST_F(ConnectionTest, NeedsAnIdentityToCompareWith)
{
    // With neither a class id nor a program id there is nothing to hold the server against, so
    // Open refuses instead of accepting whoever answers.
    cnx.SetServerGUID(QString());
    cnx.SetServerName(QString());
    EXPECT_THROW(cnx.Open(), ERemoteError);
    // Either one is enough.
    cnx.SetServerName(kName);
    EXPECT_NO_THROW(cnx.Open());
}

TEST(ConnectionAddress, BadAddressesAndProtocolsRefusedBeforeAnyCall)
{
    struct Case {
        const char *address;
        const char *protocol;
    };
    // The malformed ones include a port over 65535, an IPv6 address without brackets, where host
    // and port cannot be told apart, an unclosed bracket and a blank inside the host. IPX is a
    // protocol the connection does not know.
    for (const Case &c :
         {Case{"", ""}, Case{"   ", "TCP"}, Case{"127.0.0.1:", ""}, Case{"127.0.0.1:abc", ""}, Case{"127.0.0.1:70000", ""},
          Case{"::1:50051", ""}, Case{"[::1", ""}, Case{"host name:1", ""}, Case{"127.0.0.1:50051", "IPX"},
          // Plain TCP to another computer would carry the password in the clear.
          Case{"10.20.30.40:50051", "TCP"}, Case{"appserver.example:50051", ""}}) {
        SessionConnection cnx;
        // An identity is given so that the error cannot come from its absence, which Open refuses
        // with the same exception type.
        cnx.SetServerName(kName);
        cnx.SetAddress(QString::fromLatin1(c.address));
        cnx.SetProtocol(QString::fromLatin1(c.protocol));
        EXPECT_THROW(cnx.Open(), ERemoteError) << c.address << " / " << c.protocol;
        EXPECT_FALSE(cnx.Connected());
    }
}

TEST(ConnectionAddress, TlsChosenByProtocolSchemeOrSetting)
{
    struct Case {
        const char *address;
        const char *protocol;
        bool settingTls;
        bool expected;
    };
    // One of three sources is enough to turn TLS on: the protocol, the grpcs scheme or the
    // setting. A plain grpc scheme does not turn the setting off, as the fifth case shows.
    for (const Case &c : {Case{"127.0.0.1:1", "", false, false}, Case{"127.0.0.1:1", "tcp", false, false},
                          Case{"127.0.0.1:1", "TLS", false, true}, Case{"grpcs://127.0.0.1:1", "", false, true},
                          Case{"grpc://127.0.0.1:1", "", true, true}, Case{"127.0.0.1", "ssl", false, true}}) {
        SessionConnection cnx;
        cnx.SetAddress(QString::fromLatin1(c.address));
        cnx.SetProtocol(QString::fromLatin1(c.protocol));
        RConnectionSettings s;
        s.UseTls = c.settingTls;
        cnx.SetSettings(s);
        // The answer comes from the configuration alone. No case opens a connection, so the ports
        // need no listener.
        EXPECT_EQ(cnx.UsesTls(), c.expected) << c.address << " / " << c.protocol;
    }
}

TEST_F(ConnectionTest, TlsWithAnUnreadableAuthorityFileIsAClearError)
{
    RConnectionSettings s;
    s.UseTls = true;
    // The path has to be repeated in the message, since it is what the operator must correct.
    s.CAFile = QStringLiteral("/nonexistent/ca.pem");
    cnx.SetSettings(s);
    try {
        cnx.Open();
        FAIL();
    } catch (const ERemoteError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("/nonexistent/ca.pem")));
    }
}

TEST_F(ConnectionTest, TlsAgainstAPlainServerFails)
{
    cnx.SetProtocol(QStringLiteral("TLS"));
    // Starts from the current settings so that the timeout is the one thing changed. It bounds the
    // wait, as the handshake cannot succeed against a server that speaks no TLS.
    RConnectionSettings s = cnx.Settings();
    s.ConnectTimeout = 5;
    cnx.SetSettings(s);
    EXPECT_THROW(cnx.Open(), ERemoteError);
    EXPECT_FALSE(cnx.Connected());
}

TEST(ConnectionUnreachable, NoServerOnThePort)
{
    int port = 0;
    {
        // A port that was free a moment ago and has nobody listening now.
        FakeAppServer gone;
        // The number is all that outlives the block: the server is destroyed at its end and stops
        // listening, which gives a port that refuses connections.
        port = gone.port();
    }
    SessionConnection cnx;
    cnx.SetServerName(kName);
    cnx.SetAddress(QStringLiteral("127.0.0.1:%1").arg(port));
    try {
        cnx.Open();
        FAIL();
    } catch (const ERemoteError &e) {
        // The code stays available to programs even though the text is reworded for people. The
        // address tried must be part of that text.
        EXPECT_EQ(e.StatusCode(), int(grpc::StatusCode::UNAVAILABLE));
        EXPECT_TRUE(e.message().contains(QStringLiteral("127.0.0.1:%1").arg(port)));
        // The operator reads Spanish; the library's own words stay in the log.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("No hay comunicación con el servidor de aplicaciones")))
            << e.message().toStdString();
        // Fragments of the transport's own wording, compared without regard to case, so that a
        // change of capitals would not let them slip into the operator's message.
        for (const char *english : {"failed to connect", "Connection refused", "last error", "UNKNOWN"})
            EXPECT_FALSE(e.message().contains(QLatin1String(english), Qt::CaseInsensitive)) << e.message().toStdString();
    }
    EXPECT_FALSE(cnx.Connected());
}

namespace {
// What the connection logs, while a test looks.
QStringList *gLogged = nullptr;
// Qt takes a plain function pointer here, which cannot capture a test's variables, so the list is
// reached through the global pointer. A null pointer means that no test is listening.
void keepLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // The category may be null and is tested before it is compared. Messages of other categories
    // are dropped, so the count of log lines is not disturbed by them.
    if (gLogged && context.category && QLatin1String(context.category) == QLatin1String("vgn.remote"))
        *gLogged << message;
}
} // namespace

TEST_F(ConnectionTest, FailedCallsAreToldInSpanishWithTheTransportDetailInTheLog)
{
    // The code alone does not decide what is shown. UNAVAILABLE and RESOURCE_EXHAUSTED each appear
    // twice: with the transport's English text, which is hidden, and with the server's Spanish
    // text, which is kept.
    struct Case {
        grpc::StatusCode code;
        const char *sent; // the status text that reaches the client
        const char *told; // what the operator's message holds
        bool keepsSent;   // the sent text is shown too (the server's own Spanish)
    } cases[] = {
        {grpc::StatusCode::UNAVAILABLE,
         "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9: Connection refused",
         "No hay comunicación con el servidor de aplicaciones en", false},
        {grpc::StatusCode::UNAVAILABLE, "El servidor no puede validar la sesión en este momento.",
         "No hay comunicación con el servidor de aplicaciones en", true},
        {grpc::StatusCode::INTERNAL, "Stream removed", "tuvo un error interno", false},
        {grpc::StatusCode::UNKNOWN, "", "tuvo un error interno", false},
        {grpc::StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max (5000000 vs. 4194304)",
         "la respuesta es demasiado grande", false},
        {grpc::StatusCode::RESOURCE_EXHAUSTED, "El servidor está ocupado; intente de nuevo.", "El servidor está ocupado", true},
        {grpc::StatusCode::CANCELLED, "cancelled", "Se canceló la llamada al servidor de aplicaciones", false},
        {grpc::StatusCode::UNIMPLEMENTED, "", "no ofrece", false},
        {grpc::StatusCode::FAILED_PRECONDITION, "La tabla NO_ACUMU no existe.", "La tabla NO_ACUMU no existe.", true},
    };
    // Done before the log handler is installed, so nothing the login may log is counted.
    login();
    QStringList logged;
    gLogged = &logged;
    // Qt returns the handler that was in force. It is put back after the loop, before the list it
    // writes to goes out of scope.
    const QtMessageHandler before = qInstallMessageHandler(keepLog);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        // Registered anew in each pass. The captured reference stays valid because the cases live
        // in an array that outlasts the loop.
        server.methods["Falla"] = [&c](const pb::MethodCall &, pb::MethodReply *) { return grpc::Status(c.code, c.sent); };
        // Emptied for each case, so that the size of 1 checked below means one log line for one
        // failed call.
        logged.clear();
        try {
            cnx.AppServer().Call(QStringLiteral("Falla"), {});
            ADD_FAILURE() << "no error";
        } catch (const ERemoteError &e) {
            EXPECT_EQ(e.StatusCode(), int(c.code));
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.told))) << e.message().toStdString();
            // Any text contains the empty string, so the comparison would fail for the cases that
            // send no text and is skipped for them.
            if (*c.sent) {
                EXPECT_EQ(e.message().contains(QString::fromUtf8(c.sent)), c.keepsSent) << e.message().toStdString();
            }
        }
        ASSERT_EQ(logged.size(), 1);
        // The status text hidden from the operator has to be found here, or the cause of the
        // failure would be lost.
        EXPECT_TRUE(logged[0].contains(QString::fromUtf8(c.sent))) << logged[0].toStdString();
    }
    qInstallMessageHandler(before);
    gLogged = nullptr;
}

TEST_F(ConnectionTest, TheSessionTokenTravelsOnEveryCall)
{
    server.methods["Nada"] = [](const pb::MethodCall &, pb::MethodReply *) { return grpc::Status::OK; };
    login();
    ASSERT_TRUE(cnx.LoggedIn());
    cnx.AppServer().Call(QStringLiteral("Nada"), {});
    cnx.AppServer().Call(QStringLiteral("Nada"), {});
    std::lock_guard lock(server.mutex);
    // The two method calls account for both entries.
    ASSERT_EQ(server.authorizations.size(), 2u);
    // The prefix with its blank is seven characters long, so index 7 is the first one of the
    // token. The fake's token is that character repeated 64 times.
    EXPECT_EQ(server.authorizations[0], "Bearer " + std::string(64, server.authorizations[0][7]));
    EXPECT_EQ(server.authorizations[0], server.authorizations[1]);
}

TEST_F(ConnectionTest, CallWithoutSessionIsRefusedHere)
{
    Variant v;
    EXPECT_THROW(cnx.AppServer().Call(QStringLiteral("GenerarCount"), {&v}), ESessionExpired);
    // The count of zero shows that the refusal is made on the client: without a token the call
    // does not go out at all.
    EXPECT_EQ(server.sessionCalls.load(), 0);
}

TEST_F(ConnectionTest, ExpiredSessionIsACleanSpanishErrorAndForgetsTheToken)
{
    server.methods["Nada"] = [](const pb::MethodCall &, pb::MethodReply *) { return grpc::Status::OK; };
    login();
    int told = 0;
    cnx.OnSessionExpired = [&](RRemoteConnection *) { ++told; };
    // The server drops the session while the client keeps its token, so the expiry is discovered
    // by the next call.
    server.expireSessions();
    try {
        cnx.AppServer().Call(QStringLiteral("Nada"), {});
        FAIL();
    } catch (const ESessionExpired &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("sesión")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("expiró")));
        EXPECT_EQ(e.StatusCode(), int(grpc::StatusCode::UNAUTHENTICATED));
    }
    // The event must fire once for the one refused call. By the time the exception has been
    // caught, the token is gone as well.
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(cnx.LoggedIn());
    // A new login works on the same connection.
    login();
    EXPECT_NO_THROW(cnx.AppServer().Call(QStringLiteral("Nada"), {}));
}

TEST_F(ConnectionTest, LogoutEndsTheSessionOnTheServer)
{
    login();
    cnx.Logout();
    EXPECT_FALSE(cnx.LoggedIn());
    // The server has to be told, not just the local token dropped, or the session would live on
    // there.
    EXPECT_EQ(server.logouts.load(), 1);
    Variant v;
    EXPECT_THROW(cnx.AppServer().Call(QStringLiteral("Nada"), {&v}), ESessionExpired);
}

TEST_F(ConnectionTest, CloseAndDestructionLogOut)
{
    login();
    // No Logout is called here: Close has to end the session by itself.
    cnx.Close();
    EXPECT_EQ(server.logouts.load(), 1);
    {
        // The block ends with the session still open, so the second logout counted below comes
        // from the destructor.
        SessionConnection other;
        other.SetServerName(kName);
        other.SetAddress(QString::fromStdString(server.address()));
        other.Login(QStringLiteral("ADMIN"), QStringLiteral("secreto"));
    }
    EXPECT_EQ(server.logouts.load(), 2);
}

// The server's shape of "GenerarCount": array [statement, table]; result;
// message; status 1 on failure.
grpc::Status generarCount(const pb::MethodCall &call, pb::MethodReply *reply)
{
    // The reply reaches the method with one slot for each argument already in it, so it can be
    // written by index.
    const pb::VariantArray &a = call.args(0).array_value();
    // A rejected statement is not a failed call: the gRPC status is OK, and the failure travels in
    // the result and the message. Argument 1 is left alone on this path.
    if (a.items(0).string_value().find("SELECT") == std::string::npos) {
        *reply->mutable_args(2) = vgn::test::wStr("La sentencia no es válida");
        *reply->mutable_result() = vgn::test::wInt(1);
        return grpc::Status::OK;
    }
    *reply->mutable_args(1) = vgn::test::wInt(1234);
    *reply->mutable_args(2) = vgn::test::wStr("");
    *reply->mutable_result() = vgn::test::wInt(0);
    return grpc::Status::OK;
}

TEST_F(ConnectionTest, ByReferenceArgumentsReceiveTheServersValues)
{
    server.methods["GenerarCount"] = generarCount;
    login();
    Variant vParams = Variant::arrayOf({Variant(QStringLiteral(" SELECT * FROM NM_CONTR")), Variant(QStringLiteral("NM_CONTR"))});
    // Passing an address makes an argument by reference. This one starts without a value and takes
    // both value and type from the reply, Integer here.
    Variant vResult;
    // The starting text is there to be overwritten: it shows that an empty text from the server
    // replaces it and is not taken for a missing value.
    QString stMensaje = QStringLiteral("sin tocar");
    Variant status = cnx.AppServer().Call(QStringLiteral("GenerarCount"), {&vParams, &vResult, &stMensaje});
    EXPECT_EQ(status.toInt32(), 0);
    EXPECT_EQ(vResult.toInt32(), 1234);
    EXPECT_EQ(vResult.type(), VarType::Integer);
    EXPECT_TRUE(stMensaje.isEmpty()); // the server sent the empty text back
    EXPECT_TRUE(vParams.isArray());

    // Without SELECT in the statement the server takes its failing path, so the same variables now
    // receive status 1 and a message.
    vParams[0] = Variant(QStringLiteral("DELETE"));
    status = cnx.AppServer().Call(QStringLiteral("GenerarCount"), {&vParams, &vResult, &stMensaje});
    EXPECT_EQ(status.toInt32(), 1);
    EXPECT_EQ(stMensaje, QStringLiteral("La sentencia no es válida"));
}

TEST_F(ConnectionTest, ByValueArgumentsTravelButAreNotWrittenBack)
{
    pb::MethodCall seen;
    server.methods["Eco"] = [&](const pb::MethodCall &call, pb::MethodReply *reply) {
        // The call is copied because the request belongs to the server and is gone by the time the
        // test reads it.
        seen = call;
        // Each slot is altered, those of by-value arguments too, so a client that wrote back too
        // much would be caught.
        for (auto &a : *reply->mutable_args())
            a = vgn::test::wStr("cambiado");
        *reply->mutable_result() = vgn::test::wInt(5, 2);
        return grpc::Status::OK;
    };
    login();
    QString kept = QStringLiteral("texto");
    Variant ref = Variant(int16_t(3));
    // Mixes the accepted kinds: a QString, a smallint, an address, an explicit Null and a C
    // string. Of the five, the third alone may come back changed.
    const Variant status = cnx.AppServer().Call(QStringLiteral("Eco"), {kept, int16_t(7), &ref, Variant::null(), "literal"});
    EXPECT_EQ(kept, QStringLiteral("texto"));
    // The write-back replaces the type as well: the variable went out as a smallint holding 3 and
    // returns as text.
    EXPECT_EQ(ref.toString(), QStringLiteral("cambiado"));
    EXPECT_EQ(status.type(), VarType::SmallInt);
    ASSERT_EQ(seen.args_size(), 5);
    EXPECT_EQ(seen.args(0).string_value(), "texto");
    EXPECT_EQ(seen.args(1).type(), 2u);
    EXPECT_EQ(seen.args(2).int_value(), 3);
    EXPECT_EQ(seen.args(3).type(), 1u);
    EXPECT_EQ(seen.args(4).string_value(), "literal");
}

TEST_F(ConnectionTest, AnArrayComesBackWithItsBounds)
{
    server.methods["DiviPol"] = [](const pb::MethodCall &, pb::MethodReply *reply) {
        pb::Variant *names = reply->mutable_args(1);
        // The slot still holds the argument as the client sent it, so it is emptied before the
        // array is built.
        names->Clear();
        names->set_type(platform::remote::WireArrayOfVariant);
        names->mutable_array_value()->set_low_bound(0);
        *names->mutable_array_value()->add_items() = vgn::test::wStr("COLOMBIA");
        *names->mutable_array_value()->add_items() = vgn::test::wStr("ANTIOQUIA");
        *reply->mutable_result() = vgn::test::wInt(0);
        return grpc::Status::OK;
    };
    login();
    Variant codes = Variant::arrayOf({Variant(169), Variant(5)});
    // The bounds 0 and -1 make an empty array. What comes back is larger: low bound 0 with two
    // items gives a high bound of 1.
    Variant names = Variant::createArray(0, -1);
    QString msg;
    cnx.AppServer().Call(QStringLiteral("DiviPol"), {&codes, &names, &msg});
    ASSERT_TRUE(names.isArray());
    EXPECT_EQ(names.lowBound(), 0);
    EXPECT_EQ(names.highBound(), 1);
    EXPECT_EQ(names[1].toString(), QStringLiteral("ANTIOQUIA"));
}

TEST_F(ConnectionTest, FailedCallsLeaveTheVariablesAsTheyWere)
{
    server.methods["Corto"] = [](const pb::MethodCall &, pb::MethodReply *reply) {
        reply->mutable_args()->RemoveLast(); // one argument short
        return grpc::Status::OK;
    };
    // The first value is good and the second is not, as 99999 exceeds the smallint maximum of
    // 32767. The client must therefore check the whole reply before it writes the first variable.
    server.methods["Malo"] = [](const pb::MethodCall &, pb::MethodReply *reply) {
        *reply->mutable_args(0) = vgn::test::wStr("x");
        *reply->mutable_args(1) = vgn::test::wInt(99999, 2); // not a smallint
        return grpc::Status::OK;
    };
    server.methods["Falla"] = [](const pb::MethodCall &, pb::MethodReply *) {
        return grpc::Status(grpc::StatusCode::INTERNAL, "Error de la base de datos: tabla bloqueada");
    };
    login();
    // Four ways to fail: a reply with too few arguments, one with an invalid value, an error
    // status, and a method the server does not have. Both variables must survive each of them.
    for (const char *method : {"Corto", "Malo", "Falla", "NoExiste"}) {
        Variant a = Variant(1);
        QString b = QStringLiteral("b");
        try {
            cnx.AppServer().Call(QString::fromLatin1(method), {&a, &b});
            ADD_FAILURE() << method;
        } catch (const EDatabaseError &e) {
            EXPECT_FALSE(e.message().isEmpty());
            if (std::string(method) == "Falla") {
                // An INTERNAL status with the server's own Spanish text is shown word for word,
                // unlike the transport's texts for the same code.
                EXPECT_EQ(e.message(), QStringLiteral("Error de la base de datos: tabla bloqueada"));
            }
            if (std::string(method) == "NoExiste") {
                EXPECT_EQ(e.message(), QStringLiteral("El método NoExiste no existe."));
            }
        }
        EXPECT_TRUE(a.sameAs(Variant(1))) << method;
        EXPECT_EQ(b, QStringLiteral("b")) << method;
    }
}

TEST_F(ConnectionTest, AMethodPastItsDeadline)
{
    server.methods["Lento"] = [](const pb::MethodCall &, pb::MethodReply *) {
        // The method sleeps 2.5 seconds against a limit of 1, a gap wide enough for the deadline
        // to pass even on a slow machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return grpc::Status::OK;
    };
    RConnectionSettings s;
    s.MethodTimeout = 1;
    cnx.SetSettings(s);
    login();
    try {
        cnx.AppServer().Call(QStringLiteral("Lento"), {});
        FAIL();
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.StatusCode(), int(grpc::StatusCode::DEADLINE_EXCEEDED));
        // The message names the method, so the operator knows which operation took too long.
        EXPECT_TRUE(e.message().contains(QStringLiteral("Lento")));
    }
    EXPECT_TRUE(cnx.LoggedIn()); // a slow call does not end the session
}

} // namespace
