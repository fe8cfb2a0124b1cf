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

// Texts handed to the host are copied: a literal's characters live in this
// library's code, which the host unloads.
QString own(const QString &s)
{
    return QString(s.constData(), s.size());
}

// The property hands back a copy of the list, so the longer list must be written back.
// Constructors record "create" only after failIfAsked has passed. A constructor that throws has no
// destructor run for it, so a module that failed leaves neither a "create" nor a "free" event.
void record(const QString &event)
{
    QStringList events = qApp->property("probe.events").toStringList();
    events << own(event);
    qApp->setProperty("probe.events", events);
}

// An unset probe.fail reads as an empty text and matches none of the module names, so by default
// nothing fails. Constructors call this first, before they record or change anything.
void failIfAsked(const QString &name)
{
    if (qApp->property("probe.fail").toString() == name)
        throw platform::EDatabaseError(QStringLiteral("No se pudo crear ") + name);
}

// Builds a new map and replaces the whole property, so nothing from an earlier snapshot remains.
// The keys are made with fromLatin1, which allocates their characters, because a QStringLiteral
// key would still point into this library after it is unloaded.
void snapshotSession()
{
    QVariantMap s;
    s[QString::fromLatin1("gHandleTareas")] = qulonglong(gHandleTareas);
    s[QString::fromLatin1("appHandle")] = qulonglong(platform::Application().Handle());
    s[QString::fromLatin1("gStProtocolo")] = own(gStProtocolo);
    s[QString::fromLatin1("gStAliasCnx")] = own(gStAliasCnx);
    s[QString::fromLatin1("gStParSrv")] = own(gStParSrv);
    s[QString::fromLatin1("gStParUsu")] = own(gStParUsu);
    s[QString::fromLatin1("gStParPas")] = own(gStParPas);
    s[QString::fromLatin1("gStParEmp")] = own(gStParEmp);
    s[QString::fromLatin1("gStParHpv")] = own(gStParHpv);
    // Copying the list as a whole would share the characters of its strings, so each string is
    // copied by itself.
    QStringList params;
    for (const QString &p : gSlParams)
        params << own(p);
    s[QString::fromLatin1("gSlParams")] = params;
    s[QString::fromLatin1("gStVersionCliente")] = own(gStVersionCliente);
    s[QString::fromLatin1("gStFechaCliente")] = own(gStFechaCliente);
    s[QString::fromLatin1("gStServerGUID")] = own(gStServerGUID);
    s[QString::fromLatin1("gStServerName")] = own(gStServerName);
    s[QString::fromLatin1("gStServerGUIDNet")] = own(gStServerGUIDNet);
    s[QString::fromLatin1("gStServerNameNet")] = own(gStServerNameNet);
    s[QString::fromLatin1("gStPublicKeyToken")] = own(gStPublicKeyToken);
    qApp->setProperty("probe.session", s);
}

// Not a QObject, unlike the other three modules, so moduleOf is also exercised with a plain class.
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
    Q_OBJECT
public:
    ProbeForm()
    {
        failIfAsked(QStringLiteral("FrmGnPmtab"));
        record(QStringLiteral("create FrmGnPmtab"));
        setObjectName(QStringLiteral("FrmGnPmtab"));
        resize(686, 506);
        snapshotSession();
        // The box comes last, so the "create" event and the session snapshot are already stored
        // when it appears.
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
    // Keeps the current width: CambiarAltura(600) on a new form asks for 686 by 600.
    void CambiarAltura(int32_t h)
    {
        record(QStringLiteral("CambiarAltura %1").arg(h));
        resize(width(), h);
    }

signals:
    // Emitted when the test asks (probe.ready), as a busy process form does
    // once it may close.
    void listoParaCerrar();

public:
    void announceReady() { emit listoParaCerrar(); }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // probe.busy: the form refuses, as one with a run going does.
        if (qApp->property("probe.busy").toBool()) {
            record(QStringLiteral("refuse close FrmGnPmtab"));
            event->ignore();
            return;
        }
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

// The names given here must match the texts the constructors pass to failIfAsked and record, or a
// test would ask one module to fail and watch another. Only FrmGnPmtab goes through processFormOf.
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

#include "ProbeModules.moc"
