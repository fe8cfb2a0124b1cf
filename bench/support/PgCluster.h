#pragma once
// A throwaway PostgreSQL cluster for the benchmarks of one program run, on
// 127.0.0.1:VGN_BENCH_PG_PORT (default 25490), with the server's roles;
// stopped and removed when the program ends.

#include <QString>

namespace vgn::bench {

class PgCluster {
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool ok() const { return ok_; }
    QString error() const { return error_; }
    // A new database owned by the server's ordinary role; its URL.
    QString createDatabase(const QString &name);
    // Writes every dirty page out now (as the cluster's superuser, which
    // the server's role is not).
    void checkpoint();

private:
    void asAdmin(const QString &sql);

    int port_ = 0;
    QString dir_, error_;
    bool ok_ = false;
};

// The one cluster of this run, started on first use.
PgCluster &pgCluster();

} // namespace vgn::bench
