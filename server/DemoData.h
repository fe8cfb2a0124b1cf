#pragma once
// Demonstration data: two companies with logos, users and their grants,
// maintenance definitions over payroll tables with thousands of rows,
// programs, countries and territorial divisions.

#include "server/Auth.h"
#include "server/Db.h"

#include <QMap>
#include <QString>

namespace vgn::server {

struct DemoOptions {
    // Password of every demo user; empty: a random one per user, reported back.
    QString password;
    // Scale of the payroll tables (1 = the standard thousands of rows).
    int scale = 1;
};

// Loads the demo data into a migrated database. Returns user -> password.
// Refuses (DbError) when company 1 or 2 already exists.
QMap<QString, QString> loadDemoData(Database &db, Auth &auth, const DemoOptions &options);

// The demo payroll tables (created by loadDemoData; tests reuse them).
QStringList demoPayrollTables();

// Logos as image files, for tests: a BMP and a PNG.
QByteArray demoBmpLogo(int width, int height, uint32_t rgb);
QByteArray demoPngLogo(int width, int height, uint32_t rgb);

} // namespace vgn::server
