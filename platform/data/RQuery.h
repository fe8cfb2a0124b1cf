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

class QSqlQuery;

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
    // On: a live query opened again with the same statement leaves its memo
    // columns where they are and reads each only when a field asks for it (one
    // SELECT by the row's key), so re-reading a row with a large memo costs
    // what the other columns cost. The first opening learns the columns. The
    // rows come back in the order the statement gives when it is wrapped in
    // an outer SELECT of its columns.
    bool DeferMemos() const { return deferMemos_; }
    void SetDeferMemos(bool on) { deferMemos_ = on; }
    // Adds text at the end of a memo of the current row where the row lives:
    // the database appends it, and neither the memo nor the row is sent back
    // or read. The row is found by its key, as Post finds it; a row that is no
    // longer there raises EDatabaseError. A Null memo counts as empty text.
    void AppendToMemo(TField *field, const QString &text);

    // After opening: whether changes can be written back, and where.
    bool IsLive() const { return live_; }
    QString LiveTable() const { return liveTable_; }
    QStringList KeyFields() const { return keyColumns_; }

    void databaseGone();
    // The connection is about to close: the statements kept on it go.
    void connectionClosing();

protected:
    void InternalOpen(std::vector<TRecord> &records) override;
    void InternalClose() override;
    void InternalPost(TRecord &record, const TRecord *original, bool inserting) override;
    void InternalDelete(const TRecord &record) override;
    void fetchDeferred(TRecord &record, int slot) override;
    bool canModify() const override { return live_ && requestLive_; }

private:
    void syncParams();
    RDatabase &checkDatabase();
    QString columnSql(const QString &column) const;
    QString whereKey(const TRecord &original, std::vector<QVariant> &binds) const;
    bool openWithoutMemos(RDatabase &db, std::vector<TRecord> &records);
    void learnShape();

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
    QString liveTable_; // as it goes into statements
    QStringList keyColumns_;
    std::vector<QString> columnOf_; // table column of each field definition; empty when none
    bool deferMemos_ = false;
    // What the last full opening of the statement (shapeSource_) gave, for
    // the openings that leave the memos out.
    struct Shape {
        QString source;
        TFieldDefs defs;
        std::vector<bool> memo;
        QString liveTable;
        QStringList keyColumns;
        std::vector<QString> columnOf;
    } shape_;
    // The statements run on every re-read and every append, prepared once
    // on the connection they run on.
    std::unique_ptr<QSqlQuery> rereadQuery_;
    std::unique_ptr<QSqlQuery> appendQuery_;
};

} // namespace platform
