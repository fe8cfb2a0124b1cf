#pragma once
// The providers of the server as data: each one's statement or the kind of
// client text it takes, how a company named by a parameter is taken, and
// whether it may be written. A request to a provider becomes a bound
// statement and the scope of rows its reader may see.

#include "appserver.pb.h"
#include "server/Auth.h"
#include "server/Config.h"
#include "server/Db.h"
#include "server/Reader.h"

#include <QString>
#include <QVariantList>

namespace vgn::server {

namespace pb = ::vgn::appserver;

struct BoundStatement {
    QString sql;
    QVariantList values;
    QString fromTable; // as written by the statement
};

// What a provider's statement is made from.
struct ProviderCall {
    Database &db;
    const SessionInfo &session;
    google::protobuf::RepeatedPtrField<pb::Param> &params;
    bool ungrantedCompany = false; // a parameter named a company the user has no access to
};

// A provider: what it reads, how a company named by a parameter is taken,
// and whether it can be written.
struct Provider {
    enum Text { ClientText, ClientTextOrDefault, ServerText };
    Text text;
    QString table = {};      // the one table a client text must read (empty: any); the table written
    QString defaultSql = {}; // the server's statement, with :NAME parameters
    // The server's statement when a fixed text with :NAME parameters
    // cannot say it; it binds its own values.
    BoundStatement (*serverStatement)(ProviderCall &) = nullptr;
    // The server's statement reads the session's company unless
    // PSM_COD_EMPR names another of the user's companies.
    bool sessionCompanyByDefault = false;
    // A company the user has no access to reads nothing instead of being
    // refused, and naming no company reads every one of the user's.
    bool readsOwnRowsOnly = false;
    // An administrator may apply changes to `table`.
    bool writable = false;
};

// The statement a provider runs for a request, and the company whose rows
// it may see.
struct ProviderRead {
    BoundStatement bound;
    ReaderScope scope;
};

class ProviderTable {
public:
    // The provider of a request's name; a name the server does not know is
    // answered (NOT_FOUND) with `shownName` as the client wrote it.
    static const Provider &named(const QString &name, const QString &shownName);
    // What `provider` reads for the request; throws ServerError when the
    // request names a company the user has no access to, lacks a
    // parameter, or gives a text the provider does not take.
    static ProviderRead read(Database &db, Auth &auth, const ServerConfig &cfg, const Provider &provider, const SessionInfo &s,
                             const pb::DataRequest &req);
};

} // namespace vgn::server
