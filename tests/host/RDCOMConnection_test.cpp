// The suite's connection and client dataset against a fake application
// server on 127.0.0.1: the login's session and companies, the company
// selection, the environment's connection settings, and the company and
// audit columns the dataset fills in posted rows.
#include "fake_appserver.h"

#include "host/RClientDataSet.h"
#include "host/RDCOMConnection.h"
#include "platform/remote/RemoteErrors.h"
#include "wire/ServerIdentity.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace vgn::test;

namespace {

// Googletest builds a new fixture for each test, so sessions, edits and dataset options don't
// carry over from one test to the next. The members are destroyed in reverse order of declaration:
// the dataset goes before the connection it points to, and the connection before the server it
// talks to. Keep that order when adding members.
class SuiteConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeAppServer::ProviderResult mntab;
        mntab.fields = {wField("COD_EMPR", pb::FIELD_SMALLINT, 0, true, true),
                        wField("TAB_ORIG", pb::FIELD_STRING, 8, true, true),
                        wField("TAB_DEST", pb::FIELD_STRING, 8, true, true),
                        wField("ACT_USUA", pb::FIELD_STRING, 8),
                        wField("ACT_HORA", pb::FIELD_DATETIME),
                        wField("ACT_ESTA", pb::FIELD_STRING, 1)};
        // The audit values are chosen to differ from what a stamp writes: user OTRO, no time and
        // state A, against ADMIN, a time and M after an audited edit. A stamp that is missing, or
        // made when it shouldn't be, therefore shows in all three columns.
        mntab.rows.push_back(wRow({wInt(1, 2), wStr("NM_NOVED"), wStr("NM_HNOVE"), wStr("OTRO"), wNull(), wStr("A")}));
        server.providers["DtsPTemporal"] = mntab;
        cnx.SetServerName(vgn::wire::serverProgramId());
        cnx.SetAddress(QString::fromStdString(server.address()));
        cds.SetName(QStringLiteral("CdsTmp"));
        cds.SetRemoteServer(&cnx);
        cds.SetProviderName(QStringLiteral("DtsPTemporal"));
    }
    // Asks for no company, so the one in the session afterwards comes from the login's answer.
    // SetUp leaves this call to the tests, which lets some of them log in with other arguments.
    void login() { cnx.Login(QStringLiteral("ADMIN"), QStringLiteral("secreto"), std::nullopt, QStringLiteral("VGnPmtab")); }

    FakeAppServer server;
    RDCOMConnection cnx;
    RClientDataSet cds;
};

TEST_F(SuiteConnectionTest, LoginGivesTheSessionAndItsCompanies)
{
    login();
    ASSERT_TRUE(cnx.LoggedIn());
    const RSession &s = cnx.Session();
    EXPECT_GT(s.SessionID, 0);
    EXPECT_EQ(s.UserCode, QStringLiteral("ADMIN"));
    EXPECT_EQ(s.UserType, QStringLiteral("A"));
    EXPECT_TRUE(s.Audit);
    ASSERT_EQ(s.Companies.size(), 2u);
    EXPECT_EQ(s.Companies[1].Code, 2);
    EXPECT_EQ(s.Companies[1].Name, QStringLiteral("Empresa 2"));
    EXPECT_EQ(s.Company, 1);
    EXPECT_EQ(s.IdleTimeoutSeconds, 900u);
}

TEST_F(SuiteConnectionTest, LoginWithACompany)
{
    // Company 2 is used because a login that names none ends up in company 1; a request for 1
    // would pass even if the argument were ignored.
    cnx.Login(QStringLiteral("ADMIN"), QStringLiteral("secreto"), int16_t(2));
    EXPECT_EQ(cnx.Session().Company, 2);
}

TEST_F(SuiteConnectionTest, WrongPasswordCarriesTheServersMessage)
{
    try {
        cnx.Login(QStringLiteral("ADMIN"), QStringLiteral("otra"));
        FAIL();
    } catch (const ESessionExpired &) {
        // C++ takes the first handler that matches, so this one has to stay ahead of the more
        // general ERemoteError.
        FAIL() << "a wrong password is not an expired session";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Usuario o contraseña no válidos."));
    }
    EXPECT_FALSE(cnx.LoggedIn());
    EXPECT_EQ(cnx.Session().SessionID, 0);
    EXPECT_TRUE(cnx.Connected()); // the server is the right one; only the login failed
}

TEST_F(SuiteConnectionTest, TheSessionIsForgottenWithItsToken)
{
    struct Case {
        const char *how;
        std::function<void()> end;
    };
    // The cases run in turn on the same connection, so each login after the first also shows that
    // the connection can be used again after the previous ending.
    const Case cases[] = {
        {"logout", [&] { cnx.Logout(); }},
        {"close", [&] { cnx.Close(); }},
        {"refused by the server",
         [&] {
             // The sessions end on the server's side only. The client finds out when its next call
             // is refused, and SelectCompany serves here as that call.
             server.expireSessions();
             EXPECT_THROW(cnx.SelectCompany(2), ESessionExpired);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        login();
        // Without this check, a login that gave no session would satisfy the expectations below.
        ASSERT_GT(cnx.Session().SessionID, 0);
        c.end();
        EXPECT_FALSE(cnx.LoggedIn());
        EXPECT_EQ(cnx.Session().SessionID, 0);
        EXPECT_TRUE(cnx.Session().Companies.empty());
        EXPECT_TRUE(cnx.Session().UserCode.isEmpty());
    }
}

TEST_F(SuiteConnectionTest, SelectCompanyChecksTheGrant)
{
    login();
    const RCompany c = cnx.SelectCompany(2);
    EXPECT_EQ(c.Code, 2);
    EXPECT_EQ(c.Name, QStringLiteral("Empresa 2"));
    EXPECT_EQ(cnx.Session().Company, 2);
    try {
        cnx.SelectCompany(7);
        FAIL();
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("El usuario no tiene acceso a la empresa."));
        EXPECT_EQ(e.StatusCode(), int(grpc::StatusCode::PERMISSION_DENIED));
    }
    // The refused company 7 must leave the earlier selection, 2, in place.
    EXPECT_EQ(cnx.Session().Company, 2);
}

TEST_F(SuiteConnectionTest, AuditFieldsStampPostedRowsWhenAsked)
{
    login();
    for (const bool audit : {true, false}) {
        SCOPED_TRACE(audit ? "audit on" : "audit off");
        cds.Close();
        cds.SetRAuditFields(audit);
        cds.Open();
        cds.Edit();
        cds.FieldByName(QStringLiteral("TAB_DEST"))->SetAsString(QStringLiteral("NM_HNOV2"));
        cds.Post();
        // An audited edit turns the loaded A into M; without auditing the row keeps what the
        // server sent.
        EXPECT_EQ(cds.FieldByName(QStringLiteral("ACT_ESTA"))->AsString(), audit ? QStringLiteral("M") : QStringLiteral("A"));
        EXPECT_EQ(cds.FieldByName(QStringLiteral("ACT_USUA"))->AsString(),
                  audit ? QStringLiteral("ADMIN") : QStringLiteral("OTRO"));
        EXPECT_EQ(cds.FieldByName(QStringLiteral("ACT_HORA"))->IsNull(), !audit);

        cds.Append();
        cds.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
        cds.FieldByName(QStringLiteral("TAB_ORIG"))->SetAsString(QStringLiteral("NM_VACAC"));
        cds.FieldByName(QStringLiteral("TAB_DEST"))->SetAsString(QStringLiteral("NM_HVACA"));
        cds.Post();
        // An audited new row gets A, not the M of an edit. With auditing off nothing fills the
        // column, so it stays null.
        if (audit)
            EXPECT_EQ(cds.FieldByName(QStringLiteral("ACT_ESTA"))->AsString(), QStringLiteral("A"));
        else
            EXPECT_TRUE(cds.FieldByName(QStringLiteral("ACT_ESTA"))->IsNull());
        EXPECT_EQ(cds.FieldByName(QStringLiteral("ACT_HORA"))->IsNull(), !audit);
        // Drops the posted edit and the appended row, so that the next pass starts from the
        // server's row again.
        cds.CancelUpdates();
    }
}

TEST_F(SuiteConnectionTest, CompanyFillsNewRowsWithoutOne)
{
    login();
    struct Case {
        int16_t company;
        int16_t sessionCompany;
        int rowCompany; // 0: the row has none
        int expected;
    };
    // The row's own company wins, then the dataset's, then the session's. With session company 2,
    // a dataset company of 0 gives 2, a dataset company of 5 gives 5, and a row already holding 3
    // keeps it despite the 5.
    for (const Case &c : {Case{0, 2, 0, 2}, Case{5, 2, 0, 5}, Case{5, 2, 3, 3}}) {
        SCOPED_TRACE(c.company);
        cnx.SelectCompany(c.sessionCompany);
        cds.Close();
        cds.SetCompany(c.company);
        cds.Open();
        cds.Append();
        cds.FieldByName(QStringLiteral("TAB_ORIG"))->SetAsString(QStringLiteral("X"));
        // COD_EMPR is required: the row gets it before it is checked.
        cds.FieldByName(QStringLiteral("COD_EMPR"))->SetRequired(false);
        if (c.rowCompany != 0)
            cds.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(c.rowCompany);
        cds.FieldByName(QStringLiteral("TAB_DEST"))->SetAsString(QStringLiteral("Y"));
        cds.Post();
        EXPECT_EQ(cds.FieldByName(QStringLiteral("COD_EMPR"))->AsInteger(), c.expected);
        cds.CancelUpdates();
    }
}

TEST(AppServerEnvironment, OverridesTheSettings)
{
    qputenv("VGN_APPSERVER_CA_FILE", "/etc/vgn/ca.pem");
    qputenv("VGN_APPSERVER_TLS", "1");
    qputenv("VGN_APPSERVER_METHOD_TIMEOUT", "7200");
    RConnectionSettings s;
    ApplyAppServerEnvironment(s);
    EXPECT_EQ(s.CAFile, QStringLiteral("/etc/vgn/ca.pem"));
    EXPECT_TRUE(s.UseTls);
    EXPECT_EQ(s.MethodTimeout, 7200);
    // Its variable hasn't been set yet, so the setting keeps its default.
    EXPECT_EQ(s.CallTimeout, 60);
    // A timeout that isn't a number raises an error instead of being passed over in favour of the
    // default.
    qputenv("VGN_APPSERVER_CALL_TIMEOUT", "soon");
    EXPECT_THROW(ApplyAppServerEnvironment(s), EConvertError);
    // The environment belongs to the whole process, so a leftover "soon" would reach later tests
    // that read it. The checks above are EXPECTs, which carry on after a failure; a failed ASSERT
    // would return before this loop.
    for (const char *v :
         {"VGN_APPSERVER_CA_FILE", "VGN_APPSERVER_TLS", "VGN_APPSERVER_METHOD_TIMEOUT", "VGN_APPSERVER_CALL_TIMEOUT"})
        qunsetenv(v);
}

} // namespace
