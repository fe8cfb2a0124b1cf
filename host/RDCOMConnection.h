#pragma once
// The suite's connection to its application server: the remote connection
// with the suite's login. A login names the user, the company to work on and
// the calling program; the server answers the session's number (the process
// log number), the user's code and type, whether the user is audited and the
// companies granted. The base form keeps one for every dataset and server
// call of a process.

#include "platform/remote/RRemoteConnection.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct RCompany {
    int16_t Code = 0;
    QString Name;
};

// The session opened by a login. The token itself never leaves the
// connection.
struct RSession {
    int32_t SessionID = 0; // positive; the process log number
    QString UserCode;
    QString UserType;
    bool Audit = false;
    std::vector<RCompany> Companies; // the companies granted, by code
    int16_t Company = 0;             // the selected company
    uint32_t IdleTimeoutSeconds = 0;
};

class RDCOMConnection : public platform::RRemoteConnection {
    Q_OBJECT
public:
    explicit RDCOMConnection(QObject *owner = nullptr);
    ~RDCOMConnection() override;

    // Opens a session (opening the connection first when needed). Without a
    // company the server selects the user's first granted company. A wrong
    // user or password raises ERemoteError with the server's message.
    const RSession &Login(const QString &user, const QString &password, std::optional<int16_t> company = std::nullopt,
                          const QString &program = QString(), const QString &clientVersion = QString());
    // Empty while no session is open.
    const RSession &Session() const { return session_; }
    // Changes the session's company; the server checks the user's grant.
    RCompany SelectCompany(int16_t company);

protected:
    void SessionEnded() override;

private:
    RSession session_;
};

// The connection settings a process of the suite runs with: VGN_APPSERVER_TLS,
// VGN_APPSERVER_CA_FILE, VGN_APPSERVER_TLS_NAME, VGN_APPSERVER_INSECURE,
// VGN_APPSERVER_CONNECT_TIMEOUT, VGN_APPSERVER_CALL_TIMEOUT,
// VGN_APPSERVER_DATA_TIMEOUT and VGN_APPSERVER_METHOD_TIMEOUT override what
// `settings` holds. A value that is not a number raises EConvertError naming
// the variable.
void ApplyAppServerEnvironment(platform::RConnectionSettings &settings);
