// The errors button of the maintenance form, end to end: a run on the real
// application server that ends with errors, then "Errores" shows the
// preview of the error report with the rows the server logged for the
// session. The picker, the criteria window and the preview are answered
// through the application object's dialog responder, the message boxes
// through its capture.
#include "forma_mantenimiento.h"

#include "platform/ui/ReportPreview.h"
#include "platform/ui/ReportRender.h"

#include <QDateTime>
#include <QDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <optional>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using platform::Application;
using platform::MessageBoxCall;
using platform::TReportItem;
using vgn::server::Database;
using vgn::server::DbUrl;

// Holds by value what a preview showed, so the checks can still read it after the dialog has been
// accepted.
struct Vista {
    platform::TPreparedReport paginas;
    QString titulo;
    double zoom = 0;
};

class ErroresFormaTest : public vgn::test::FormaMantenimientoTest {
protected:
    void responder(QDialog &d) override
    {
        if (auto *picker = qobject_cast<TCaptura *>(&d)) {
            ASSERT_TRUE(picker->CdsTmp->Locate(QStringLiteral("TAB_DEST"), platform::Variant(QStringLiteral("NO_HNOVE"))));
            picker->BitBtnAceptar->click();
        } else if (d.objectName() == QLatin1String("FrmCriteriosQbe")) {
            // No criteria: every novelty of the company.
            d.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
        } else if (auto *preview = qobject_cast<platform::TReportPreview *>(&d)) {
            vistas_.push_back({preview->prepared(), preview->windowTitle(), preview->zoom()});
            preview->accept();
        } else {
            ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString();
        }
    }

    // The novelties into their history, where 14 of their keys already are.
    void correrConErrores()
    {
        // Both clicks return with their dialog already answered by responder(), so the count can
        // be read straight after them.
        forma_->VPFieldTabOrig->click();
        forma_->VSDBQbe1->click();
        ASSERT_EQ(DtmGnPmtab->gInCount, 2400);
        forma_->BitBtnAcepta->click();
        ASSERT_FALSE(cajas_.empty());
        ASSERT_TRUE(cajas_.back().text.startsWith(QStringLiteral("Proceso terminado con errores.")))
            << cajas_.back().text.toStdString();
        ASSERT_TRUE(forma_->BitBtnErrores->isEnabled());
        // Emptied so that a box found later can only come from what the test does next.
        cajas_.clear();
    }

    static QStringList lineasDe(const QString &texto)
    {
        return texto.split(QRegularExpression(QStringLiteral("\\r\\n|\\n|\\r|\\x{2028}")));
    }
    QStringList lineasDelLog()
    {
        QSqlQuery q(db_->writer());
        q.prepare(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = ? ORDER BY COD_EMPR, RMT_THRD, RMT_ERRO"));
        q.addBindValue(gInSessionID);
        EXPECT_TRUE(q.exec());
        QStringList lineas;
        while (q.next())
            lineas << lineasDe(q.value(0).toString().remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>")));
        return lineas;
    }
    static QStringList lineasImpresas(const Vista &v)
    {
        QStringList out;
        for (const auto &p : v.paginas.Pages)
            for (const TReportItem &i : p.Items)
                if (i.Band == u"MasterData2" && i.ItemKind == TReportItem::Kind::Text && i.TextOffset == 0)
                    out << lineasDe(i.PlainText);
        return out;
    }
    static QStringList lineasDeLaBanda(const Vista &v, const char *banda)
    {
        QStringList out;
        for (const auto &p : v.paginas.Pages)
            for (const TReportItem &i : p.Items)
                if (i.Band == QLatin1String(banda) && i.ItemKind == TReportItem::Kind::Text && i.TextOffset == 0)
                    out << lineasDe(i.PlainText);
        return out;
    }
    // The log's lines as the operator reads them, worked out here from the
    // database: dates of midnight written day/month/year, column names by
    // the titles of the definition.
    QStringList comoLasLeeElOperador(const QStringList &lineas)
    {
        QSqlQuery q(db_->writer());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT CAM_ORIG, TIT_CAMP FROM GN_DMTAB WHERE COD_EMPR = 1 AND TAB_DEST = "
                                          "'NO_HNOVE' AND TIT_CAMP IS NOT NULL")));
        std::vector<std::pair<QString, QString>> titulos;
        while (q.next())
            titulos.emplace_back(q.value(0).toString().trimmed(), q.value(1).toString().trimmed());
        EXPECT_FALSE(titulos.empty());
        QStringList out;
        for (QString l : lineas) {
            l.replace(QRegularExpression(QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})T00:00:00\\.000")),
                      QStringLiteral("\\3/\\2/\\1"));
            for (const auto &[campo, titulo] : titulos)
                l.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(campo)), titulo);
            out << l;
        }
        return out;
    }
    static QString texto(const Vista &v, const char *objeto)
    {
        const TReportItem *i = v.paginas.Pages.at(0).findObject(QString::fromLatin1(objeto));
        return i ? i->PlainText : QStringLiteral("<no está>");
    }

    std::vector<Vista> vistas_;
};

TEST_P(ErroresFormaTest, ErroresMuestraLasFilasRegistradasDeLaSesion)
{
    correrConErrores();
    const QStringList enBase = lineasDelLog();
    ASSERT_EQ(enBase.filter(QRegularExpression(QStringLiteral("^NO_HNOVE  Registro COD_EMPR=1, COD_EMPL="))).size(), 14);

    forma_->BitBtnErrores->click();

    ASSERT_TRUE(cajas_.empty()) << cajas_[0].text.toStdString();
    ASSERT_EQ(vistas_.size(), 1u);
    const Vista &v = vistas_[0];
    const QStringList leidas = comoLasLeeElOperador(enBase);
    EXPECT_EQ(lineasImpresas(v), leidas);
    // Spanish only, regional dates, titles: nothing of the database's own words.
    for (const QString &l : lineasImpresas(v)) {
        EXPECT_FALSE(l.contains(QStringLiteral("constraint"), Qt::CaseInsensitive)) << l.toStdString();
        EXPECT_FALSE(l.contains(QRegularExpression(QStringLiteral("\\d{4}-\\d{2}-\\d{2}")))) << l.toStdString();
        EXPECT_FALSE(l.contains(QStringLiteral("COD_EMPL"))) << l.toStdString();
    }
    // What the run did heads the report, its counts as the form showed them.
    EXPECT_EQ(lineasDeLaBanda(v, "MasterData1"),
              QStringList{QStringLiteral("Último proceso: 2.386 registros copiados a NO_HNOVE, 14 con errores.")});
    EXPECT_FALSE(DtmGnLibre->CdsRptErrores.Active()); // the note was for that report only
    EXPECT_EQ(texto(v, "MemPagina"), QStringLiteral("Página: 1 de %1").arg(v.paginas.Pages.size()));
    EXPECT_EQ(texto(v, "MemTitulo"), QStringLiteral("Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(texto(v, "MemDefinicion"), QStringLiteral("Inconsistencias de Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(texto(v, "MemPrograma"), QStringLiteral("VelmO: VGnPmtab"));
    EXPECT_EQ(texto(v, "MemUsuario"), QStringLiteral("Usuario: ADMIN"));
    EXPECT_EQ(texto(v, "MemNomEmpr"), QStringLiteral("INDUSTRIAS ANDINAS DEL VALLE S.A.S."));
    EXPECT_EQ(v.titulo, QStringLiteral("Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(v.zoom, 1.0);
    // The first page as the documentation shows it.
    if (const QByteArray captura = qgetenv("VGN_CAPTURA_REPORTE"); !captura.isEmpty()) {
        ASSERT_FALSE(v.paginas.Pages.empty());
        EXPECT_TRUE(platform::renderReportPage(v.paginas.Pages.front(), 100).save(QString::fromLocal8Bit(captura)));
    }
    // The fields the button set in the general library.
    EXPECT_EQ(DtmGnLibre->gStCodProg, QStringLiteral("VGnPmtab"));
    EXPECT_EQ(DtmGnLibre->gStCodUsua, QStringLiteral("ADMIN"));
    EXPECT_EQ(DtmGnLibre->gStTituloRpt, QStringLiteral("Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(DtmGnLibre->gStRptDefinicion, QStringLiteral("Inconsistencias de Proceso Mantenimiento de Tablas"));
    EXPECT_EQ(DtmGnLibre->frxDtsGnEmpre.DataSet, forma_->QryGnEmpre);
    EXPECT_TRUE(forma_->BitBtnErrores->isEnabled());

    // Clicked again: read anew from the server.
    vgn::server::execSql(db_->writer(),
                         QStringLiteral("INSERT INTO GN_DLOGE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, "
                                        "RMT_THRD, TXT_ERRO, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, 'ADMIN', "
                                        "'VGnPmtab', ?, 1, 0, '<b>7</b>  otra más', 'ADMIN', ?, 'A')"),
                         {gInSessionID, QDateTime::currentDateTime(), QDateTime::currentDateTime()});
    forma_->BitBtnErrores->click();
    ASSERT_EQ(vistas_.size(), 2u);
    EXPECT_EQ(lineasImpresas(vistas_[1]), leidas + QStringList{QStringLiteral("7  otra más")});
    EXPECT_EQ(lineasImpresas(vistas_[0]), leidas);
}

TEST_P(ErroresFormaTest, UnaFallaDelServidorSeMuestraYLaFormaNoCambia)
{
    correrConErrores();
    forma_->DCOMCnction->Logout();

    forma_->BitBtnErrores->click();

    EXPECT_TRUE(vistas_.empty());
    ASSERT_EQ(cajas_.size(), 1u);
    EXPECT_FALSE(cajas_[0].text.isEmpty());
    EXPECT_TRUE(forma_->BitBtnErrores->isEnabled());
    EXPECT_FALSE(forma_->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(forma_->EdtTabOrig->text().isEmpty());
}

VGN_ON_BOTH_DATABASES(ErroresFormaTest);

} // namespace
