#pragma once
// The database of the general library's log and flag tests: a SQLite file,
// or a fresh database on the run's PostgreSQL cluster, with the tables the application server's own migrations create.
// The module's connection settings point at it through the environment, as
// a deployment would set them; and a child process of this same test
// program can hold a file under the suite's exclusive lock.

#include "library/UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "platform/data/RDatabase.h"
#include "server/Schema.h"

#include "backends.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <memory>

namespace gnlibre_test {

class BaseGnLibre {
public:
    BaseGnLibre(vgn::test::Backend base, const QStringList &tablas)
    {
        if (base == vgn::test::Backend::PostgreSQL) {
            pg_ = std::make_unique<vgn::test::PgDatabase>();
            parametros_ = {QStringLiteral("DriverID=PG"), QStringLiteral("SERVER=") + pg_->server().host,
                           QStringLiteral("PORT=%1").arg(pg_->server().port), QStringLiteral("USER_NAME=") + pg_->server().user,
                           QStringLiteral("DATABASE=") + pg_->name()};
        } else {
            parametros_ = {QStringLiteral("DriverID=SQLITE"), QStringLiteral("DATABASE=") + archivo_.path()};
        }
        const auto dialecto = esPostgres() ? vgn::server::Dialect::PostgreSQL : vgn::server::Dialect::SQLite;
        conexion_ = conectar();
        for (const vgn::server::TableDef &t : vgn::server::schemaTables())
            if (tablas.contains(t.name, Qt::CaseInsensitive))
                for (const QString &sql : vgn::server::createTableSql(t, dialecto))
                    conexion_->ExecSQL(sql);
        ponerEntorno();
    }

    bool esPostgres() const { return bool(pg_); }
    const QStringList &parametros() const { return parametros_; }

    // The module reads these when it is created.
    void ponerEntorno() const
    {
        for (const char *c : {"DriverID", "SERVER", "PORT", "DATABASE", "USER_NAME", "PASSWORD"}) {
            const QByteArray variable = "VGN_GNLIBRE_" + QByteArray(c).toUpper();
            qunsetenv(variable.constData());
        }
        // No settings file of the machine running the tests gets in the way.
        qputenv("VGN_GNLIBRE_INI", (dir_.path() + QStringLiteral("/no-existe.ini")).toUtf8());
        for (const QString &p : parametros_) {
            const qsizetype eq = p.indexOf(u'=');
            const QByteArray variable = "VGN_GNLIBRE_" + p.left(eq).toUpper().toUtf8();
            qputenv(variable.constData(), p.mid(eq + 1).toUtf8());
        }
    }

    std::unique_ptr<platform::RDatabase> conectar() const
    {
        auto db = std::make_unique<platform::RDatabase>();
        db->Params() = parametros_;
        db->Open();
        return db;
    }
    platform::RDatabase &conexion() { return *conexion_; }

    void exec(const QString &sql, const std::vector<platform::Variant> &valores = {}) { conexion_->ExecSQL(sql, valores); }
    // Rows of a statement, each value as Qt gives it.
    QList<QVariantList> filas(const QString &sql)
    {
        QSqlQuery q(conexion_->connection());
        if (!q.exec(sql))
            throw platform::EDatabaseError(q.lastError().text());
        QList<QVariantList> out;
        while (q.next()) {
            QVariantList fila;
            for (int i = 0; i < q.record().count(); ++i)
                fila << q.value(i);
            out << fila;
        }
        return out;
    }
    QVariant valor(const QString &sql)
    {
        const auto f = filas(sql);
        return f.isEmpty() ? QVariant() : f.first().value(0);
    }
    QString carpeta() const { return dir_.path(); }

    // Makes the database refuse, with `mensaje`, every insert into `tabla`
    // whose `columna` is LIKE `prefijo` followed by '%'.
    void rechazarInserciones(const QString &tabla, const QString &columna, const QString &prefijo, const QString &mensaje)
    {
        const QString nombre = tabla.toLower() + QStringLiteral("_rechazo");
        if (esPostgres()) {
            exec(QStringLiteral("CREATE FUNCTION %1() RETURNS trigger AS $$ BEGIN IF NEW.%2 LIKE '%3%' THEN "
                                "RAISE EXCEPTION '%4'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql")
                     .arg(nombre, columna, prefijo, mensaje));
            exec(QStringLiteral("CREATE TRIGGER %1 BEFORE INSERT ON %2 FOR EACH ROW EXECUTE FUNCTION %1()").arg(nombre, tabla));
        } else {
            exec(QStringLiteral("CREATE TRIGGER %1 BEFORE INSERT ON %2 WHEN NEW.%3 LIKE '%4%' BEGIN "
                                "SELECT RAISE(ABORT, '%5'); END")
                     .arg(nombre, tabla, columna, prefijo, mensaje));
        }
    }

private:
    vgn::test::TempDir dir_;
    std::unique_ptr<vgn::test::PgDatabase> pg_;
    vgn::test::SqliteFile archivo_;
    QStringList parametros_;
    std::unique_ptr<platform::RDatabase> conexion_;
};

// This test program run again as a child that runs one disabled test of its
// own, with the environment given; the child says `listo` on its standard
// output when it is ready and ends when its standard input closes.
class ProcesoHijo {
public:
    ProcesoHijo(const QString &prueba, const QStringList &entorno,
                const QString &programa = QCoreApplication::applicationFilePath())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &e : entorno)
            env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        proc_.setProcessEnvironment(env);
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.start(programa, {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + prueba});
    }
    ~ProcesoHijo()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.closeWriteChannel();
            if (!proc_.waitForFinished(10000))
                proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    // Waits for the child's marker line; false when it ended or took too long.
    bool esperar(const QByteArray &marca, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (!salida_.contains(marca)) {
            if (proc_.state() == QProcess::NotRunning || t.elapsed() > ms)
                return false;
            proc_.waitForReadyRead(200);
            salida_ += proc_.readAllStandardOutput();
        }
        return true;
    }
    // Ends the child and answers its exit code (-1 when it crashed or hung).
    int terminar()
    {
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(20000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
            return -1;
        }
        salida_ += proc_.readAllStandardOutput();
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }
    QString salida() const { return QString::fromUtf8(salida_); }
    QString errores() { return QString::fromUtf8(proc_.readAllStandardError()); }

private:
    QProcess proc_;
    QByteArray salida_;
};

} // namespace gnlibre_test
