#pragma once
// Letter case as both tiers apply it, on the client and inside SQLite.
//
// Every letter changes, not only A to Z, and one character always becomes
// one character (Unicode's simple case mappings, which is what PostgreSQL's
// UPPER and LOWER apply): "muñoz" becomes "MUÑOZ", while "ß" or the ligature
// "ﬁ", whose capitals are two letters, stay as they are. A code upper-cased
// here therefore compares equal to the database's UPPER of the same code on
// SQLite and on PostgreSQL alike. (The one-letter forms are Qt's: for the
// few letters whose full case form is longer and whose simple one differs
// from them, such as "İ" and the Greek letters with iota subscript, they
// stay as they are where PostgreSQL would change them.)

#include <QSqlDatabase>
#include <QString>
#include <QStringView>

struct sqlite3;

namespace platform {

QString upperLetters(QStringView text);
QString lowerLetters(QStringView text);

// Gives an open SQLite connection UPPER and LOWER as above and a LIKE that
// minds letter case, as "=" does and as on PostgreSQL: a comparison that
// ignores case is written with UPPER on both sides. Connections of other
// drivers are left alone. False, with SQLite's message in *error, when the
// functions could not be registered: such a connection is not to be used.
bool installSqliteLetterCase(const QSqlDatabase &db, QString *error = nullptr);
// The same on a connection opened with SQLite's own interface.
bool installSqliteLetterCase(sqlite3 *handle, QString *error = nullptr);

} // namespace platform
