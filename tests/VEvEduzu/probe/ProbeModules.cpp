// Stand-ins for the plug-in's four modules. They keep what they see (the
// session variables while the form is created, the order of creation, resize
// and release) in properties of the Qt application object, where a test that
// loaded this library with dlopen can read them.
#include "VEvEduzu/PluginModules.h"
#include "host/Ugnproce.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QVariantMap>

namespace {

void record(const QString &event)
{
    QStringList events = qApp->property("probe.events").toStringList();
    events << event;
    qApp->setProperty("probe.events", events);
}

void failIfAsked(const QString &name)
{
    if (qApp->property("probe.fail").toString() == name)
        throw platform::EDatabaseError(QStringLiteral("No se pudo crear ") + name);
}

void snapshotSession()
{
    QVariantMap s;
    s[QStringLiteral("gHandleTareas")] = qulonglong(gHandleTareas);
    s[QStringLiteral("appHandle")] = qulonglong(platform::Application().Handle());
    s[QStringLiteral("gStProtocolo")] = gStProtocolo;
    s[QStringLiteral("gStAliasCnx")] = gStAliasCnx;
    s[QStringLiteral("gStParSrv")] = gStParSrv;
    s[QStringLiteral("gStParUsu")] = gStParUsu;
    s[QStringLiteral("gStParPas")] = gStParPas;
    s[QStringLiteral("gStParEmp")] = gStParEmp;
    s[QStringLiteral("gStParHpv")] = gStParHpv;
    s[QStringLiteral("gSlParams")] = gSlParams;
    s[QStringLiteral("gStVersionCliente")] = gStVersionCliente;
    s[QStringLiteral("gStFechaCliente")] = gStFechaCliente;
    s[QStringLiteral("gStServerGUID")] = gStServerGUID;
    s[QStringLiteral("gStServerName")] = gStServerName;
    s[QStringLiteral("gStServerGUIDNet")] = gStServerGUIDNet;
    s[QStringLiteral("gStServerNameNet")] = gStServerNameNet;
    s[QStringLiteral("gStPublicKeyToken")] = gStPublicKeyToken;
    qApp->setProperty("probe.session", s);
}

struct ProbeLibrary { // a plain data module
    ProbeLibrary()
    {
        failIfAsked(QStringLiteral("DtmGnLibre"));
        record(QStringLiteral("create DtmGnLibre"));
    }
    ~ProbeLibrary() { record(QStringLiteral("free DtmGnLibre")); }
};

class ProbeDataModule : public QObject {
public:
    ProbeDataModule()
    {
        failIfAsked(QStringLiteral("DtmGnPmtab"));
        record(QStringLiteral("create DtmGnPmtab"));
    }
    ~ProbeDataModule() override { record(QStringLiteral("free DtmGnPmtab")); }
};

class ProbeForm : public QWidget {
public:
    ProbeForm()
    {
        failIfAsked(QStringLiteral("FrmGnPmtab"));
        record(QStringLiteral("create FrmGnPmtab"));
        setObjectName(QStringLiteral("FrmGnPmtab"));
        resize(686, 506);
        snapshotSession();
        if (qApp->property("probe.greet").toBool())
            platform::Application().MessageBox(QStringLiteral("Forma creada"), QStringLiteral("Proceso Mantenimiento de Tablas"),
                                               platform::MB_OK | platform::MB_ICONINFORMATION);
    }
    ~ProbeForm() override { record(QStringLiteral("free FrmGnPmtab")); }
    void CambiarTamano(int32_t a, int32_t b)
    {
        record(QStringLiteral("CambiarTamano %1 %2").arg(a).arg(b));
        resize(a, b);
    }
    void CambiarAltura(int32_t h)
    {
        record(QStringLiteral("CambiarAltura %1").arg(h));
        resize(width(), h);
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        record(QStringLiteral("close FrmGnPmtab"));
        QWidget::closeEvent(event);
    }
};

class ProbePicker : public QDialog {
public:
    ProbePicker()
    {
        failIfAsked(QStringLiteral("Captura"));
        record(QStringLiteral("create Captura"));
    }
    ~ProbePicker() override { record(QStringLiteral("free Captura")); }
};

ProbeLibrary *DtmGnLibre = nullptr;
ProbeDataModule *DtmGnPmtab = nullptr;
ProbeForm *FrmGnPmtab = nullptr;
ProbePicker *Captura = nullptr;

} // namespace

namespace VEvEduzu {

std::vector<PluginModule> builtInModules()
{
    return {
        moduleOf<ProbeLibrary>(QStringLiteral("DtmGnLibre"), DtmGnLibre),
        moduleOf<ProbeDataModule>(QStringLiteral("DtmGnPmtab"), DtmGnPmtab),
        processFormOf<ProbeForm>(QStringLiteral("FrmGnPmtab"), FrmGnPmtab),
        moduleOf<ProbePicker>(QStringLiteral("Captura"), Captura),
    };
}

} // namespace VEvEduzu
