#pragma once
// A provider: runs one statement on a connection and hands its field
// definitions and rows out as data packets, in chunks of a chosen size, so a
// server can stream a large result without holding it whole.
//
//   RSqlProvider p(&db);
//   p.SetCommandText("SELECT * FROM ORDERS WHERE CUSTOMER = :CUSTOMER");
//   p.Params().ParamByName("CUSTOMER")->SetAsInteger(7);
//   p.Open();
//   while (!p.Eof()) send(p.GetDataPacket(500));

#include "DataPacket.h"
#include "Params.h"
#include "RDatabase.h"

#include <memory>

namespace platform {

namespace sqlsupport {
class Statement;
}

class RSqlProvider {
public:
    explicit RSqlProvider(RDatabase *database = nullptr);
    ~RSqlProvider();
    RSqlProvider(const RSqlProvider &) = delete;
    RSqlProvider &operator=(const RSqlProvider &) = delete;

    RDatabase *Database() const { return database_; }
    void SetDatabase(RDatabase *database);
    QString CommandText() const { return commandText_; }
    void SetCommandText(const QString &sql); // closes; parameters follow the new text
    TParams &Params() { return params_; }

    void Open(); // runs the statement; EDatabaseError with the database's message
    void Close();
    bool Active() const { return statement_ != nullptr; }
    bool Eof() const { return eof_; }
    const TFieldDefs &FieldDefs() const { return defs_; }
    // Up to maxRows further rows (all that are left when maxRows < 0).
    std::vector<TRecord> Fetch(int maxRows);
    // The definitions with up to maxRows further rows; opens first when closed.
    TDataPacket GetDataPacket(int maxRows = -1);
    // Runs a statement that returns no rows; answers the rows affected.
    int Execute();

private:
    RDatabase &checkDatabase();
    RDatabase *database_ = nullptr;
    QString commandText_;
    TParams params_;
    std::unique_ptr<sqlsupport::Statement> statement_;
    TFieldDefs defs_;
    bool eof_ = true;
    bool havePending_ = false;
};

} // namespace platform
