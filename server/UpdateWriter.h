#pragma once
// The changes a client applies to a writable provider's table: one INSERT,
// UPDATE or DELETE per change, all of them in one transaction or none. A
// change the database refuses is told in the operator's words; the
// database's own text goes to the server's log only.

#include "appserver.pb.h"
#include "server/Auth.h"
#include "server/Db.h"
#include "server/Wire.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace vgn::server {

namespace pb = ::vgn::appserver;

class UpdateWriter {
public:
    UpdateWriter(Database &database, Auth &auth, const SessionInfo &session, const QString &table)
        : database_(database), auth_(auth), session_(session), table_(table)
    {
    }

    // Writes the request's changes; `reply` gets the count applied, or the
    // changes refused (and then nothing is written). Throws ServerError when
    // a change names a company the user has no access to, or the request
    // does not name the company column.
    void apply(const pb::ApplyUpdatesRequest &req, pb::ApplyUpdatesReply *reply);

private:
    // A request field's column of the table; empty for a field the table
    // lacks (ignored).
    struct Field {
        QString column;
        bool key = false;
    };
    struct Statement {
        QString sql;
        QVariantList values;
        bool keyless = false; // an UPDATE or DELETE that names no key
    };
    // What became of one change: written, refused while the others are
    // still looked at, or refused so that the rest is not tried.
    enum class Outcome { Written, Refused, Stop };

    void mapFields(const pb::ApplyUpdatesRequest &req);
    Outcome write(const pb::RowDelta &delta, int index, QSqlDatabase db, pb::ApplyUpdatesReply *reply);
    QString protectedTableNamed(const pb::RowDelta &delta) const;
    void checkCompany(const pb::RowDelta &delta) const;
    Statement statementOf(const pb::RowDelta &delta) const;
    QString rowName(const pb::RowDelta &delta) const;
    QString refusalText(const DbError &error, const pb::RowDelta &delta) const;

    Database &database_;
    Auth &auth_;
    const SessionInfo &session_;
    const QString table_;
    std::vector<TableColumnInfo> columns_;
    std::vector<Field> fields_;
    int companyField_ = -1;
};

} // namespace vgn::server
