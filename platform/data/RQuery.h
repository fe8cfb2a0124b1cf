#pragma once
// The direct query: statement lines, a connection, parameters parsed from
// ":NAME" markers, and a live result set. When the statement reads one table
// ("SELECT ... FROM T WHERE ..."), appended and edited rows are written back
// to T on Post (INSERT; UPDATE and DELETE by T's primary key).

#include "DataSet.h"
#include "Params.h"
#include "RDatabase.h"

#include <QStringList>
#include <memory>

namespace platform {

namespace sqlsupport {
class Statement;
}

class RQuery : public TDataSet {
    Q_OBJECT
public:
    explicit RQuery(QObject *owner = nullptr);
    ~RQuery() override;

    // The statement, one entry per line. Parameters follow the text the next
    // time they are asked for; those that stay keep their type and value.
    QStringList &SQL() { return sql_; }
    const QStringList &SQL() const { return sql_; }
    void SetSQL(const QStringList &lines) { sql_ = lines; }
    QString SQLText() const { return sql_.join(u'\n'); }

    RDatabase *Database() const { return database_; }
    void SetDatabase(RDatabase *database);

    TParams &Params();
    TParam *ParamByName(const QString &name) { return Params().ParamByName(name); }
    int ParamCount() { return Params().Count(); }
    // Off: the text is taken as it is, colons and all (DDL, procedure bodies).
    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool on) { paramCheck_ = on; }

    // Checks the statement with the database without running it.
    void Prepare();
    void UnPrepare() { prepared_ = false; }
    bool Prepared() const { return prepared_; }
    // Runs a statement that returns no rows.
    void ExecSQL();
    int RowsAffected() const { return rowsAffected_; }

    // The table changes are written to; empty: the statement's own table.
    QString UpdateTable() const { return updateTable_; }
    void SetUpdateTable(const QString &table) { updateTable_ = table; }
    bool RequestLive() const { return requestLive_; }
    void SetRequestLive(bool on) { requestLive_ = on; }
    // After opening: whether changes can be written back, and where.
    bool IsLive() const { return live_; }
    QString LiveTable() const { return liveTable_; }
    QStringList KeyFields() const { return keyColumns_; }

    void databaseGone();

protected:
    void InternalOpen(std::vector<TRecord> &records) override;
    void InternalClose() override;
    void InternalPost(TRecord &record, const TRecord *original, bool inserting) override;
    void InternalDelete(const TRecord &record) override;
    bool canModify() const override { return live_ && requestLive_; }

private:
    void syncParams();
    RDatabase &checkDatabase();
    QString columnSql(const QString &column) const;
    QString whereKey(const TRecord &original, std::vector<QVariant> &binds) const;

    QStringList sql_;
    QString parsedFrom_;
    bool parsedOnce_ = false;
    TParams params_;
    bool paramCheck_ = true;
    RDatabase *database_ = nullptr;
    bool prepared_ = false;
    int rowsAffected_ = -1;
    QString updateTable_;
    bool requestLive_ = true;
    bool live_ = false;
    QString liveTable_;  // as it goes into statements
    QStringList keyColumns_;
    std::vector<QString> columnOf_; // table column of each field definition; empty when none
};

} // namespace platform
