// Flags, record counters and output file names of TDtmGnLibre on a real
// database (SQLite and the PostgreSQL cluster), with real files and a second process holding a file.

#include "gnlibre_bd.h"

#include "platform/core/DateTime.h"
#include "platform/core/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSet>
#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using gnlibre_test::BaseGnLibre;
using gnlibre_test::ProcesoHijo;

namespace {

// Builds the three-part argument GenerarRMT takes: company as a 16-bit integer, table, column. The
// cast would wrap a company above 32767 without notice, so the out-of-range case further down
// builds its array by hand.
Variant Datos(int empresa, const QString &tabla, const QString &columna)
{
    return Variant::arrayOf({Variant(int16_t(empresa)), Variant(tabla), Variant(columna)});
}

// Googletest builds a fresh fixture for each case and database, so the number and counter checks
// start from tables without rows left by another case. The helpers write through bd_ and the calls
// under test go through m_, which lets a case set up a state that GenerarRMT did not produce
// itself.
class GnLibreBanderas : public vgn::test::BackendTest<> {
protected:
    void SetUp() override
    {
        bd_ = std::make_unique<BaseGnLibre>(
            GetParam(), QStringList{QStringLiteral("GN_DLOGF"), QStringLiteral("GN_CORMT"), QStringLiteral("GN_PROGR")});
        m_ = std::make_unique<TDtmGnLibre>();
    }

    // Inserts a flag row without drawing its number from GN_CORMT, so the counter can lag behind
    // the table. RMT_LOGP is fixed at 1, which keeps these rows out of the queries that select log
    // 4711.
    void flagDirecta(int empresa, int numero)
    {
        bd_->exec(QStringLiteral("INSERT INTO GN_DLOGF (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                                 "COD_PROG, FEC_PROC, RMT_FLAG, TXT_FLAG) VALUES ('X', :H, 'A', :E, 1, 'X', 'X', :F, "
                                 ":N, 'directa')"),
                  {Variant(EncodeDate(2024, 1, 1)), Variant(int16_t(empresa)), Variant(EncodeDate(2024, 1, 1)),
                   Variant(int32_t(numero))});
    }
    // The INSERT names no columns, so it depends on the table's column order being company, table,
    // maximum. The value is a Variant so that a case can also store a null maximum.
    void contador(int empresa, const QString &tabla, const Variant &valor)
    {
        bd_->exec(QStringLiteral("INSERT INTO GN_CORMT VALUES (:E, :T, :V)"), {Variant(int16_t(empresa)), Variant(tabla), valor});
    }
    // The log of company 12, number 4711, user "ana", program VGnPmtab.
    void iniciarLog(RDatabase &datos)
    {
        bd_->exec(QStringLiteral("INSERT INTO GN_PROGR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG) "
                                 "VALUES ('ADMIN', :H, 'A', 'VGnPmtab', 'Mantenimiento')"),
                  {Variant(EncodeDate(2024, 1, 2))});
        m_->InicLog(QStringLiteral("VGnPmtab"), 12, 4711, &datos, QStringLiteral("ana"), EncodeDate(2024, 5, 17), QString(), 0);
    }
    // The order is by company alone. Index 0 is therefore well defined while company rows are not
    // repeated; with two rows for one company the cases check just the row count.
    QList<QVariantList> contadores()
    {
        return bd_->filas(QStringLiteral("SELECT COD_EMPR, NOM_TABL, RMT_MAXI FROM GN_CORMT ORDER BY COD_EMPR"));
    }

    // Members are destroyed in reverse order, so m_ goes before the database it works on.
    std::unique_ptr<BaseGnLibre> bd_;
    std::unique_ptr<TDtmGnLibre> m_;
};

// With neither a counter row nor flags for the company, the first number is 1 and the call itself
// creates the counter row. The table name is stored in upper case, which is why the later
// spellings go on to 2 and 3 on one row instead of starting counters of their own.
TEST_P(GnLibreBanderas, GenerarRMTSinContadorNiFilas)
{
    EXPECT_EQ(m_->GenerarRMT(Datos(7, QStringLiteral("gn_dlogf"), QStringLiteral("RMT_FLAG"))), 1);
    const auto filas = contadores();
    ASSERT_EQ(filas.size(), 1);
    EXPECT_EQ(filas[0][0].toInt(), 7);
    EXPECT_EQ(filas[0][1].toString(), QStringLiteral("GN_DLOGF"));
    EXPECT_EQ(filas[0][2].toInt(), 1);
    // Any letter case finds the same row.
    EXPECT_EQ(m_->GenerarRMT(Datos(7, QStringLiteral("Gn_DlogF"), QStringLiteral("RMT_FLAG"))), 2);
    EXPECT_EQ(m_->GenerarRMT(Datos(7, QStringLiteral("GN_DLOGF"), QStringLiteral("rmt_flag"))), 3);
    EXPECT_EQ(contadores().size(), 1);
    EXPECT_EQ(contadores()[0][2].toInt(), 3);
}

// The number drawn is one more than the larger of the counter and the table's own maximum for that
// company. Company 1 has counter 10 and maximum 25, giving 26; company 2 has 30 and 25, giving 31.
TEST_P(GnLibreBanderas, GenerarRMTNuncaBajaDelMaximoDeLaTabla)
{
    struct Caso {
        int empresa;
        Variant contador; // empty: no counter row
        int maximoTabla;  // 0: no rows for the company
        int esperado;
    };
    const Caso casos[] = {
        {1, Variant(int32_t(10)), 25, 26}, {2, Variant(int32_t(30)), 25, 31}, {3, Variant(int32_t(25)), 25, 26},
        {4, Variant::null(), 25, 26},      {5, Variant::null(), 0, 1},        {6, Variant(), 40, 41},
        {7, Variant(int32_t(0)), 0, 1},
    };
    for (const Caso &c : casos) {
        // Empty and null are different cases here: Variant() for company 6 inserts no counter row,
        // while Variant::null() for companies 4 and 5 goes on to insert a row with a null maximum.
        // Both must fall back to the table's maximum.
        if (!c.contador.isEmpty())
            contador(c.empresa, QStringLiteral("GN_DLOGF"), c.contador);
        // Two rows are inserted, for example 22 and 25, so that the result depends on finding the
        // maximum and not on there being a single row.
        if (c.maximoTabla > 0) {
            flagDirecta(c.empresa, c.maximoTabla - 3);
            flagDirecta(c.empresa, c.maximoTabla);
        }
    }
    // Another company's rows never count.
    flagDirecta(99, 1000);
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.empresa);
        EXPECT_EQ(m_->GenerarRMT(Datos(c.empresa, QStringLiteral("GN_DLOGF"), QStringLiteral("RMT_FLAG"))), c.esperado);
        // Reads the counter back to show that the number returned is also the one stored, whether
        // the row was created or updated.
        const auto filas = bd_->filas(QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = %1").arg(c.empresa));
        ASSERT_EQ(filas.size(), 1) << "one counter row per company and table";
        EXPECT_EQ(filas[0][0].toInt(), c.esperado);
    }
}

// Table and column names cannot be bound as query parameters, so GenerarRMT has to refuse whatever
// is not a plain identifier. The cases cover a bad table, a bad column, an empty table name and a
// company, 70000, that does not fit in 16 bits.
TEST_P(GnLibreBanderas, GenerarRMTRechazaNombresQueNoSonIdentificadores)
{
    const Variant casos[] = {
        Datos(1, QStringLiteral("GN_DLOGF; DELETE FROM GN_CORMT"), QStringLiteral("RMT_FLAG")),
        Datos(1, QStringLiteral("GN_DLOGF"), QStringLiteral("RMT_FLAG) FROM GN_CORMT --")),
        Datos(1, QString(), QStringLiteral("RMT_FLAG")),
        Variant::arrayOf({Variant(int32_t(70000)), Variant(QStringLiteral("GN_DLOGF")), Variant(QStringLiteral("RMT_FLAG"))}),
    };
    // Gives the refused calls something to damage: the row must still be there with 5, neither
    // deleted nor advanced to 6.
    contador(1, QStringLiteral("GN_DLOGF"), Variant(int32_t(5)));
    for (const Variant &c : casos)
        EXPECT_THROW(m_->GenerarRMT(c), EDatabaseError);
    EXPECT_EQ(contadores().size(), 1);
    EXPECT_EQ(contadores()[0][2].toInt(), 5);
    // A schema prefix is a plain identifier too; the counter is kept under
    // the name as given.
    const QString conEsquema = bd_->esPostgres() ? QStringLiteral("public.GN_DLOGF") : QStringLiteral("main.GN_DLOGF");
    // The flag numbered 8 makes the prefixed name give 9, because that name has no counter row yet
    // and the table's maximum decides. The second row in GN_CORMT shows that the two spellings of
    // one table keep separate counters.
    flagDirecta(1, 8);
    EXPECT_EQ(m_->GenerarRMT(Datos(1, conEsquema, QStringLiteral("RMT_FLAG"))), 9);
    EXPECT_EQ(contadores().size(), 2);
}

// GenerarRMT joins a transaction the caller has already opened and neither commits nor ends it.
// Starting from 5 it gives 6 and 7, and the rollback returns the counter to 5, so numbers drawn
// this way are final only once the caller commits.
TEST_P(GnLibreBanderas, GenerarRMTDentroDeUnaTransaccionDelLlamador)
{
    contador(1, QStringLiteral("GN_DLOGF"), Variant(int32_t(5)));
    m_->DBGnLibre.StartTransaction();
    EXPECT_EQ(m_->GenerarRMT(Datos(1, QStringLiteral("GN_DLOGF"), QStringLiteral("RMT_FLAG"))), 6);
    EXPECT_EQ(m_->GenerarRMT(Datos(1, QStringLiteral("GN_DLOGF"), QStringLiteral("RMT_FLAG"))), 7);
    EXPECT_TRUE(m_->DBGnLibre.InTransaction());
    m_->DBGnLibre.Rollback();
    EXPECT_EQ(contadores()[0][2].toInt(), 5) << "the caller's rollback takes the numbers back";
}

// Eight modules, each on its own connection in its own thread, draw numbers
// for the same company and table at once.
TEST_P(GnLibreBanderas, OchoHilosNuncaRepitenUnNumero)
{
    constexpr int kHilos = 8;
    constexpr int kNumeros = 1000;
    // Both vectors get their full size before the threads start, and each thread writes just the
    // slot of its own index, so no lock is needed. The results are read after the joins.
    std::vector<std::vector<int32_t>> obtenidos(kHilos);
    std::vector<std::string> fallas(kHilos);
    // Start gate: threads count themselves in once their connection is open and spin until all
    // eight have done so, which makes the draws really overlap.
    std::atomic<int> listos{0};
    std::vector<std::thread> hilos;
    for (int h = 0; h < kHilos; ++h) {
        // h is captured by value because the loop changes it while the threads run; the rest is
        // captured by reference and outlives them because of the joins below.
        hilos.emplace_back([&, h] {
            try {
                TDtmGnLibre m;
                m.DBGnLibre.Open();
                ++listos;
                while (listos.load() < kHilos)
                    std::this_thread::yield();
                for (int i = 0; i < kNumeros; ++i)
                    obtenidos[h].push_back(m.GenerarRMT(Datos(4, QStringLiteral("GN_DLOGF"), QStringLiteral("RMT_FLAG"))));
            } catch (const std::exception &e) {
                fallas[h] = e.what();
                // A thread that fails before reaching the gate must still be counted, or the
                // others would spin for ever. Counting past eight does no harm, since the gate
                // tests for less than kHilos.
                ++listos;
            }
        });
    }
    for (std::thread &t : hilos)
        t.join();
    QSet<int32_t> todos;
    for (int h = 0; h < kHilos; ++h) {
        EXPECT_EQ(fallas[h], std::string()) << "thread " << h;
        EXPECT_EQ(obtenidos[h].size(), static_cast<size_t>(kNumeros)) << "thread " << h;
        for (size_t i = 1; i < obtenidos[h].size(); ++i)
            EXPECT_LT(obtenidos[h][i - 1], obtenidos[h][i]) << "a thread's numbers only grow";
        for (int32_t n : obtenidos[h])
            todos.insert(n);
    }
    // 8000 different numbers with minimum 1 and maximum 8000 leave no gap: every number from 1 to
    // 8000 was given out exactly once.
    EXPECT_EQ(todos.size(), kHilos * kNumeros) << "no number was drawn twice";
    EXPECT_EQ(*std::min_element(todos.begin(), todos.end()), 1);
    EXPECT_EQ(*std::max_element(todos.begin(), todos.end()), kHilos * kNumeros);
    EXPECT_EQ(contadores()[0][2].toInt(), kHilos * kNumeros);
}

// Follows the whole life of the flags: InicLog, InicBanderas, the caller opening the file,
// GenerarBandera, CerrarBanderas. The log's user "ana" wins over the "luis" given to InicBanderas,
// while the process date does change, from the 17th to the 18th.
TEST_P(GnLibreBanderas, BanderasEnElArchivoYEnLaTabla)
{
    auto datos = bd_->conectar();
    iniciarLog(*datos);
    const QString archivo = bd_->carpeta() + QStringLiteral("/salida/banderas/proceso.flg");
    m_->InicBanderas(archivo, datos.get(), QStringLiteral("luis"), EncodeDate(2024, 5, 18));
    EXPECT_TRUE(QFileInfo(bd_->carpeta() + QStringLiteral("/salida/banderas")).isDir());
    EXPECT_FALSE(QFileInfo::exists(archivo)) << "the caller creates the file";
    EXPECT_EQ(m_->gStCodUsua, QStringLiteral("ana"));
    EXPECT_EQ(m_->gDtFecProc.value, EncodeDate(2024, 5, 18).value);
    // gDataIB holds the argument for GenerarRMT, prepared once by InicBanderas. Its first element
    // has to be a 16-bit integer with the company that InicLog received.
    ASSERT_TRUE(m_->gDataIB.isArray());
    EXPECT_EQ(m_->gDataIB[0].type(), VarType::SmallInt);
    EXPECT_EQ(m_->gDataIB[0].toInt32(), 12);
    EXPECT_EQ(m_->gDataIB[1].toString(), QStringLiteral("GN_DLOGF"));
    EXPECT_EQ(m_->gDataIB[2].toString(), QStringLiteral("RMT_FLAG"));

    // Before the caller opened the file: an input/output error and no row.
    EXPECT_THROW(m_->GenerarBandera(QStringLiteral("antes de abrir")), EInOutError);
    EXPECT_EQ(bd_->valor(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGF")).toInt(), 0);
    EXPECT_EQ(bd_->valor(QStringLiteral("SELECT COUNT(*) FROM GN_CORMT")).toInt(), 0) << "no number drawn";

    // InicBanderas creates the folder but not the file. The caller assigns and opens gTxArcBand
    // and then sets gBoBanderasAbierto itself.
    m_->gTxArcBand.Assign(archivo);
    m_->gTxArcBand.Rewrite();
    m_->gBoBanderasAbierto = true;
    // With 40 already in the table for company 12 and no counter row, the three flags below must
    // get 41, 42 and 43.
    flagDirecta(12, 40); // written by someone without the counter
    // The texts check that leading and trailing blanks survive, and that letters outside ASCII
    // reach both the file, as UTF-8, and the table.
    const QStringList banderas = {QStringLiteral("EMP 1001 sin cuenta"), QStringLiteral("  con blancos  "),
                                  QStringLiteral("ñandú")};
    for (const QString &b : banderas)
        m_->GenerarBandera(b);
    // Closing does three things checked below: it closes the file, clears the open mark and leaves
    // gQrTemporalB null.
    m_->CerrarBanderas(Now(), Now());
    EXPECT_FALSE(m_->gBoBanderasAbierto);
    EXPECT_EQ(m_->gQrTemporalB, nullptr);
    EXPECT_FALSE(m_->gTxArcBand.IsOpen());

    QFile f(archivo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A line break follows each flag, the last one included, hence the extra one after the join.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), banderas.join(TextFile::LineBreak()) + TextFile::LineBreak());
    const auto filas = bd_->filas(QStringLiteral("SELECT RMT_FLAG, TXT_FLAG, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
                                                 "ACT_ESTA, ACT_USUA FROM GN_DLOGF WHERE RMT_LOGP = 4711 "
                                                 "ORDER BY RMT_FLAG"));
    ASSERT_EQ(filas.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(filas[i][0].toInt(), 41 + i);
        EXPECT_EQ(filas[i][1].toString(), banderas[i]);
        EXPECT_EQ(filas[i][2].toInt(), 12);
        // trimmed() lets the comparison of user and program ignore any padding the column brings
        // back.
        EXPECT_EQ(filas[i][4].toString().trimmed(), QStringLiteral("ana"));
        EXPECT_EQ(filas[i][5].toString().trimmed(), QStringLiteral("VGnPmtab"));
        EXPECT_EQ(filas[i][6].toString(), QStringLiteral("A"));
        EXPECT_EQ(filas[i][7].toString(), QStringLiteral("ana"));
    }
    // The process date is the one InicBanderas took.
    RQuery fechas;
    fechas.SetDatabase(&bd_->conexion());
    fechas.SQL() << QStringLiteral("SELECT FEC_PROC FROM GN_DLOGF WHERE RMT_LOGP = 4711");
    fechas.Open();
    for (; !fechas.Eof(); fechas.Next())
        EXPECT_EQ(fechas.FieldByName(QStringLiteral("FEC_PROC"))->AsDateTime().value, EncodeDate(2024, 5, 18).value);

    // Closed already: closing again is an input/output error.
    EXPECT_THROW(m_->GenerarBandera(QStringLiteral("sin iniciar")), EDatabaseError);
    // The mark is set by hand while the file stays closed, so CerrarBanderas meets a file that is
    // not open. The call before it failed with a database error instead, as the flags were no
    // longer initialised.
    m_->gBoBanderasAbierto = true;
    EXPECT_THROW(m_->CerrarBanderas(Now(), Now()), EInOutError);
}

// The flag is written to the file before its row is inserted, and its number
// is drawn before the insert: a refused insert leaves the line in the file
// and the number spent, and its error reaches the caller.
TEST_P(GnLibreBanderas, UnaBanderaRechazadaQuedaEnElArchivoYGastaSuNumero)
{
    bd_->rechazarInserciones(QStringLiteral("GN_DLOGF"), QStringLiteral("TXT_FLAG"), QStringLiteral("FALLA"),
                             QStringLiteral("bandera rechazada por la prueba"));
    auto datos = bd_->conectar();
    iniciarLog(*datos);
    const QString archivo = bd_->carpeta() + QStringLiteral("/rechazo.flg");
    m_->InicBanderas(archivo, datos.get(), QStringLiteral("ana"), EncodeDate(2024, 5, 17));
    m_->gTxArcBand.Assign(archivo);
    m_->gTxArcBand.Rewrite();
    m_->gBoBanderasAbierto = true;

    m_->GenerarBandera(QStringLiteral("primera"));
    try {
        m_->GenerarBandera(QStringLiteral("FALLA segunda"));
        FAIL() << "the insert was refused";
    } catch (const EDatabaseError &e) {
        // The message is searched and not compared whole, so any text the database or the driver
        // puts around it does not matter.
        EXPECT_TRUE(e.message().contains(QStringLiteral("bandera rechazada por la prueba"))) << e.message().toStdString();
    }
    // A refused flag does not stop the sequence: the next call still writes its line and draws the
    // next number, 3.
    m_->GenerarBandera(QStringLiteral("tercera"));
    m_->CerrarBanderas(Now(), Now());

    QFile f(archivo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString fin = TextFile::LineBreak();
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              QStringLiteral("primera") + fin + QStringLiteral("FALLA segunda") + fin + QStringLiteral("tercera") + fin);
    const auto filas = bd_->filas(QStringLiteral("SELECT RMT_FLAG, TXT_FLAG FROM GN_DLOGF ORDER BY RMT_FLAG"));
    ASSERT_EQ(filas.size(), 2);
    EXPECT_EQ(filas[0][0].toInt(), 1);
    EXPECT_EQ(filas[0][1].toString(), QStringLiteral("primera"));
    EXPECT_EQ(filas[1][0].toInt(), 3) << "number 2 went to the refused flag";
    EXPECT_EQ(filas[1][1].toString(), QStringLiteral("tercera"));
    EXPECT_EQ(contadores()[0][2].toInt(), 3);
}

// Without InicLog there is no program or user yet, so InicBanderas takes the program from the
// executable's name, without ".exe", and the user from its own argument. Two connections are in
// play: the insert query works on the caller's database, gQrTemporalB on the module's own
// DBGnLibre.
TEST_P(GnLibreBanderas, InicBanderasSinProgramaNiUsuario)
{
    auto datos = bd_->conectar();
    m_->InicBanderas(bd_->carpeta() + QStringLiteral("/b.flg"), datos.get(), QStringLiteral("luis"), Now());
    EXPECT_EQ(m_->gStCodProg, TDtmGnLibre::ProgramaDelEjecutable());
    EXPECT_FALSE(m_->gStCodProg.isEmpty());
    EXPECT_FALSE(m_->gStCodProg.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive));
    EXPECT_EQ(m_->gStCodUsua, QStringLiteral("luis"));
    EXPECT_EQ(m_->QryInsGnDloge.Database(), datos.get());
    ASSERT_NE(m_->gQrTemporalB, nullptr);
    EXPECT_EQ(m_->gQrTemporalB->Database(), &m_->DBGnLibre);
}

// Here the file is open but InicBanderas was not called. The database error and the empty file
// show that GenerarBandera checks its initialisation before it writes. Together with the cases
// above, its order is: check, write the line, draw the number, insert the row.
TEST_P(GnLibreBanderas, GenerarBanderaSinInicBanderasNoEscribeNada)
{
    const QString archivo = bd_->carpeta() + QStringLiteral("/b.flg");
    m_->gTxArcBand.Assign(archivo);
    m_->gTxArcBand.Rewrite();
    EXPECT_THROW(m_->GenerarBandera(QStringLiteral("x")), EDatabaseError);
    m_->gTxArcBand.Close();
    EXPECT_EQ(QFileInfo(archivo).size(), 0);
}

// ---------------------------------------------------------------------------
// File names

QString Tocar(const QString &ruta, const QByteArray &contenido = "contenido")
{
    // WriteOnly empties a file that already exists. The QFile closes when the function returns, so
    // the contents are complete and the file is not held when the caller gets the path. Failure
    // throws because the fatal googletest macros cannot be used in a function that returns a
    // value.
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot create " + ruta.toStdString());
    f.write(contenido);
    return ruta;
}

// What ArchivoenUso says of the files of ArchivoSinPermisoCuentaComoEnUso,
// asked by a user other than root.
void ComprobarArchivosSinPermiso(const QString &carpeta)
{
    TDtmGnLibre m;
    // A file that can be read but not written counts as in use, just like one that cannot be
    // opened at all. A missing file counts as free.
    const struct {
        const char *archivo;
        bool enUso;
    } casos[] = {
        {"solo-lectura.txt", true},
        {"cerrado.txt", true},
        {"libre.txt", false},
        {"no-existe.txt", false},
    };
    for (const auto &c : casos)
        EXPECT_EQ(m.ArchivoenUso(carpeta + u'/' + QString::fromLatin1(c.archivo)), c.enUso) << c.archivo;
    // Asking changed nothing.
    QFile f(carpeta + QStringLiteral("/solo-lectura.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("contenido"));
}

TEST(GnLibreArchivos, CandidatosConSufijoCorrido)
{
    // The folders in these cases do not exist, so no candidate can be taken and the first suffix,
    // 001, comes back. The expected names also fix two less obvious results: a name without
    // extension loses its base, so "informe" gives "_001", and a repeated extension is kept once.
    // A dot in the folder name is not taken for an extension.
    TDtmGnLibre m;
    struct Caso {
        QString archivo, primero;
    };
    const Caso casos[] = {
        {QStringLiteral("/no/existe/informe.txt"), QStringLiteral("/no/existe/informe_001.txt")},
        {QStringLiteral("/no/existe/datos.csv.csv"), QStringLiteral("/no/existe/datos_001.csv")},
        {QStringLiteral("/no/existe/informe"), QStringLiteral("/no/existe/_001")},
        {QStringLiteral("/no/existe.d/informe"), QStringLiteral("/no/existe.d/_001")},
        {QStringLiteral("informe.txt"), QStringLiteral("informe_001.txt")},
    };
    for (const Caso &c : casos)
        EXPECT_EQ(m.GenerarSecuenciaArchivo(c.archivo, false), c.primero) << c.archivo.toStdString();
}

TEST(GnLibreArchivos, SufijoCorridoSaltaLosTomados)
{
    vgn::test::TempDir dir;
    TDtmGnLibre m;
    const QString base = dir.file(QStringLiteral("informe.txt"));
    Tocar(dir.file(QStringLiteral("informe_001.txt")));
    Tocar(dir.file(QStringLiteral("informe_002.txt")));
    // The second argument decides what makes a candidate usable. With false the name must not
    // exist, so 001 and 002 are skipped; with true an existing file will do as long as nobody
    // holds it, so 001 is returned.
    EXPECT_EQ(m.GenerarSecuenciaArchivo(base, false), dir.file(QStringLiteral("informe_003.txt")));
    EXPECT_EQ(m.GenerarSecuenciaArchivo(base, true), dir.file(QStringLiteral("informe_001.txt")));

    // Holding 001 open makes the reusing call move on to 002, which exists but is free.
    TextFile ocupado(dir.file(QStringLiteral("informe_001.txt")));
    ocupado.Append();
    EXPECT_EQ(m.GenerarSecuenciaArchivo(base, true), dir.file(QStringLiteral("informe_002.txt")));
    ocupado.Close();
    // Four digits once past 999.
    for (int n = 3; n <= 999; ++n)
        Tocar(dir.file(QStringLiteral("informe_%1.txt").arg(n, 3, 10, QChar(u'0'))));
    EXPECT_EQ(m.GenerarSecuenciaArchivo(base, false), dir.file(QStringLiteral("informe_1000.txt")));
}

TEST(GnLibreArchivos, SufijoCorridoAgotadoEsUnError)
{
    vgn::test::TempDir dir;
    TDtmGnLibre m;
    // The suffix runs from 1 to 32767, so all those names must exist before the search can fail.
    // "sinextension" has no extension and its base is dropped, hence the bare names "_001" to
    // "_32767".
    for (int n = 1; n <= 32767; ++n) {
        // Declared inside the loop so that each file closes at once; keeping them open would run
        // into the limit of open files.
        QFile f(dir.file(QStringLiteral("_%1").arg(n, 3, 10, QChar(u'0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    try {
        m.GenerarSecuenciaArchivo(dir.file(QStringLiteral("sinextension")), false);
        FAIL() << "every candidate is taken";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("No hay un nombre de archivo libre para ") + dir.file(QStringLiteral("sinextension")));
    }
    // Not held by anybody: the first one may be reused.
    EXPECT_EQ(m.GenerarSecuenciaArchivo(dir.file(QStringLiteral("sinextension")), true), dir.file(QStringLiteral("_001")));
}

// This overload returns the name through its last argument: prefix, a random number from 0 to 99
// written with three digits, and the extension, for example Err042.log.
TEST(GnLibreArchivos, SufijoAlAzar)
{
    vgn::test::TempDir dir;
    TDtmGnLibre m;
    const QString prefijo = dir.file(QStringLiteral("Err"));
    QSet<QString> vistos;
    for (int i = 0; i < 300; ++i) {
        QString nombre;
        m.GenerarSecuenciaArchivo(prefijo, QStringLiteral("log"), nombre);
        ASSERT_TRUE(nombre.startsWith(prefijo));
        ASSERT_TRUE(nombre.endsWith(QStringLiteral(".log")));
        // The 4 is the length of ".log"; what is left between prefix and extension must be the
        // three digits.
        const QString digitos = nombre.mid(prefijo.size(), nombre.size() - prefijo.size() - 4);
        ASSERT_EQ(digitos.size(), 3) << nombre.toStdString();
        bool ok = false;
        const int r = digitos.toInt(&ok);
        ASSERT_TRUE(ok && r >= 0 && r <= 99) << nombre.toStdString();
        vistos.insert(nombre);
    }
    // 300 even draws from 100 names would be expected to show about 95 different ones, so the
    // limit of 50 leaves ample room for chance and still catches a fixed or poorly spread name.
    EXPECT_GT(vistos.size(), 50) << "names are drawn, not fixed";

    // Every name present and held but one: that one, its contents untouched.
    std::vector<std::unique_ptr<TextFile>> tomados;
    for (int r = 0; r < 100; ++r) {
        const QString nombre = prefijo + QStringLiteral("%1.log").arg(r, 3, 10, QChar(u'0'));
        Tocar(nombre);
        // File 42 exists but is not held, so it is the one name the call may return. The others
        // stay open through the pointers in tomados until the case ends.
        if (r == 42)
            continue;
        tomados.push_back(std::make_unique<TextFile>(nombre));
        tomados.back()->Append();
    }
    QString nombre;
    m.GenerarSecuenciaArchivo(prefijo, QStringLiteral("log"), nombre);
    EXPECT_EQ(nombre, prefijo + QStringLiteral("042.log"));
    QFile f(nombre);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("contenido"));

    // All hundred held: a clear error instead of drawing for ever.
    TextFile ultimo(prefijo + QStringLiteral("042.log"));
    ultimo.Append();
    // The marker text shows that the output argument is left as it was when the call fails.
    QString ninguno = QStringLiteral("sin cambiar");
    EXPECT_THROW(m.GenerarSecuenciaArchivo(prefijo, QStringLiteral("log"), ninguno), EInOutError);
    EXPECT_EQ(ninguno, QStringLiteral("sin cambiar"));
}

TEST(GnLibreArchivos, ArchivoEnUsoPorOtroProceso)
{
    vgn::test::TempDir dir;
    TDtmGnLibre m;
    const QString ruta = Tocar(dir.file(QStringLiteral("nomina.txt")), "previo\n");
    EXPECT_FALSE(m.ArchivoenUso(dir.file(QStringLiteral("no-existe.txt"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("no-existe.txt")))) << "asking creates nothing";
    EXPECT_FALSE(m.ArchivoenUso(ruta));

    // Starts the DISABLED_TenerArchivo case of this same program in another process, passing the
    // path through the environment.
    ProcesoHijo hijo(QStringLiteral("GnLibreHijo.DISABLED_TenerArchivo"), {QStringLiteral("VGN_HIJO_ARCHIVO=") + ruta});
    // The child prints "listo" after it has opened the file, so waiting for it removes the race
    // between the child's open and the question below.
    ASSERT_TRUE(hijo.esperar("listo")) << hijo.salida().toStdString() << hijo.errores().toStdString();
    EXPECT_TRUE(m.ArchivoenUso(ruta));
    // The same lock keeps this process's writers out.
    TextFile intruso(ruta);
    try {
        intruso.Rewrite();
        FAIL() << "the child holds the file";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.errorCode(), 32);
    }
    // The child must end normally before the file is asked about again, since its hold lasts until
    // it closes the file.
    EXPECT_EQ(hijo.terminar(), 0);
    EXPECT_FALSE(m.ArchivoenUso(ruta));
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("previo\nescrito por el hijo\n")) << "a refused Rewrite empties nothing";
}

// A file opened by this same process counts as in use too, even when it is open just for reading.
TEST(GnLibreArchivos, ArchivoEnUsoEnEsteProceso)
{
    vgn::test::TempDir dir;
    TDtmGnLibre m;
    const QString ruta = Tocar(dir.file(QStringLiteral("a.txt")));
    TextFile lector(ruta);
    lector.Reset();
    EXPECT_TRUE(m.ArchivoenUso(ruta)) << "a reader shares, but an exclusive open is refused";
    lector.Close();
    EXPECT_FALSE(m.ArchivoenUso(ruta));
    EXPECT_TRUE(m.ArchivoenUso(dir.path())) << "a folder cannot be opened for writing";
}

// A file the user may not open for reading and writing counts as in use.
// Root may open any file, so there the cases run in a child of this program
// started as an unprivileged user.
TEST(GnLibreArchivos, ArchivoSinPermisoCuentaComoEnUso)
{
    vgn::test::TempDir dir;
    const QString carpeta = dir.path();
    // Readable but not writable for the user, and not even readable.
    Tocar(dir.file(QStringLiteral("solo-lectura.txt")));
    Tocar(dir.file(QStringLiteral("cerrado.txt")));
    Tocar(dir.file(QStringLiteral("libre.txt")));
    // chmod sets the exact mode whatever the umask. The folder itself gets 0755 so that another
    // user can pass through it; without that, libre.txt would also be refused and the case would
    // prove nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("solo-lectura.txt"))).constData(), 0444), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("cerrado.txt"))).constData(), 0000), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("libre.txt"))).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(carpeta).constData(), 0755), 0);

    // Any user other than root is already bound by the file modes, so the checks run directly in
    // this process.
    if (::geteuid() != 0) {
        ComprobarArchivosSinPermiso(carpeta);
        return;
    }
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    const passwd *nadie = ::getpwnam("nobody");
    if (runuser.isEmpty() || !nadie)
        GTEST_SKIP() << "running as root, and no runuser program or no user \"nobody\" to run the case unprivileged";

    QProcess hijo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VGN_HIJO_CARPETA"), carpeta);
    hijo.setProcessEnvironment(env);
    // The "--" ends runuser's own options. DISABLED_ cases are skipped in a normal run, so the
    // child needs the extra flag, and the filter limits it to that one case.
    hijo.start(runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                         QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                         QStringLiteral("--gtest_filter=GnLibreHijo.DISABLED_ArchivosSinPermiso")});
    ASSERT_TRUE(hijo.waitForStarted(10000)) << hijo.errorString().toStdString();
    if (!hijo.waitForFinished(60000)) {
        hijo.kill();
        // Waits again after the kill so that the ended process is collected before the QProcess
        // object is destroyed.
        hijo.waitForFinished(5000);
        FAIL() << "the unprivileged child did not end";
    }
    const QString salida = QString::fromUtf8(hijo.readAllStandardOutput());
    EXPECT_EQ(hijo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(hijo.exitCode(), 0) << salida.toStdString() << hijo.readAllStandardError().toStdString();
    // Exit code 0 is not enough, because a filter that matches no case can also end with 0. The
    // printed line shows that the checks ran and passed.
    EXPECT_TRUE(salida.contains(QStringLiteral("comprobado como uid"))) << salida.toStdString();
}

// Run as an unprivileged user by the case above, on its folder.
TEST(GnLibreHijo, DISABLED_ArchivosSinPermiso)
{
    // Root would pass over the file modes and make the results meaningless, so the case stops at
    // once if it was started that way.
    ASSERT_NE(::geteuid(), 0u);
    ComprobarArchivosSinPermiso(qEnvironmentVariable("VGN_HIJO_CARPETA"));
    // The parent looks for this text, so it is printed just when no check has failed.
    if (!::testing::Test::HasFailure())
        std::cout << "comprobado como uid " << ::geteuid() << std::endl;
}

// Holds the file named by VGN_HIJO_ARCHIVO open for output until its
// standard input closes.
TEST(GnLibreHijo, DISABLED_TenerArchivo)
{
    TextFile f(qEnvironmentVariable("VGN_HIJO_ARCHIVO"));
    f.Append();
    f.WriteLine(QStringLiteral("escrito por el hijo"));
    // Sends the line to the file before the parent is told that the file is ready.
    f.Flush();
    // endl also flushes standard output. On a pipe the text would otherwise stay in the buffer and
    // the parent would go on waiting.
    std::cout << "listo" << std::endl;
    std::string linea;
    // The lines read are ignored; the loop just blocks until the parent closes the pipe, and then
    // the file is closed and the process ends with the test's result.
    while (std::getline(std::cin, linea)) {
    }
    f.Close();
}

// Supplies the database parameter to the TEST_P cases of the fixture. The file name cases are
// plain TEST cases and run once, without that parameter.
VGN_ON_BOTH_DATABASES(GnLibreBanderas);

} // namespace
