/*
 * Takes a process form from its resource to a logged-in session with a company selected, and ends
 * that session on closing. construir binds the resource's components and builds the connection and
 * the company dataset; FormCreate then logs in with the global session parameters, copies the
 * answer to the global session variables and fills the selector. Both the program and the user
 * change company through cmbEmpresaChange, which keeps the server, the globals and QryGnEmpre in
 * step. The resource must be laid before construir, and construir must run before FormCreate.
 */
#include "host/TFrmFormaProcesos.h"

#include "ui_TFrmFormaProcesos.h"

#include "host/Ugnproce.h"
#include "platform/core/Exceptions.h"
#include "platform/remote/RemoteErrors.h"
#include "platform/ui/Application.h"
#include "platform/ui/WaitCursor.h"

#include <QCloseEvent>

#include <optional>

TFrmFormaProcesos::TFrmFormaProcesos(QWidget *parent) : QWidget(parent), ui_(std::make_unique<Ui::TFrmFormaProcesos>())
{
    ui_->setupUi(this);
    construir();
    FormCreate(this);
}

TFrmFormaProcesos::TFrmFormaProcesos(QWidget *parent, const TRecursoForma &recurso) : QWidget(parent)
{
    // ui_ stays null on this path: the descendant's resource supplies the components, and the
    // descendant calls FormCreate itself.
    recurso(this);
    construir();
}

TFrmFormaProcesos::~TFrmFormaProcesos() = default;

// Searches the form's whole child tree by name and type, so a component missing from the resource,
// or present with another class, stops the construction here instead of leaving a null pointer for
// later code.
template <class T> T *TFrmFormaProcesos::componente(const char *name)
{
    T *c = findChild<T *>(QString::fromLatin1(name));
    if (!c)
        throw platform::Exception(
            QStringLiteral("El recurso de la forma %1 no tiene el componente %2.").arg(objectName(), QString::fromLatin1(name)));
    return c;
}

void TFrmFormaProcesos::construir()
{
    PnlOkCancel = componente<QFrame>("PnlOkCancel");
    BitBtnAcepta = componente<QPushButton>("BitBtnAcepta");
    VSDBQbe1 = componente<TVSDBQbe>("VSDBQbe1");
    LbEmpresa = componente<QLabel>("LbEmpresa");
    cmbEmpresa = componente<TVsCmbCodigo>("cmbEmpresa");

    // The connection is created before the dataset, which needs it as its remote server. Both are
    // children of the form and are destroyed with it.
    DCOMCnction = new RDCOMConnection(this);
    DCOMCnction->setObjectName(QStringLiteral("DCOMCnction"));

    NotasVelmo = new TVNotas(this);
    NotasVelmo->setObjectName(QStringLiteral("NotasVelmo"));
    NotasVelmo->hide();

    QryGnEmpre = new RClientDataSet(this);
    QryGnEmpre->SetName(QStringLiteral("QryGnEmpre"));
    QryGnEmpre->SetProviderName(QStringLiteral("DtsPGnEmpre"));
    QryGnEmpre->SetRemoteServer(DCOMCnction);
    QryGnEmpre->Params().CreateParam(platform::ftSmallint, QStringLiteral("PSM_COD_EMPR"), platform::ptInput);

    // Only a choice of the user: the program selects and then calls the
    // handler itself.
    cmbEmpresa->OnClick = [this](QObject *sender) { cmbEmpresaChange(sender); };
}

void TFrmFormaProcesos::FormCreate(QObject *)
{
    // A descendant gives its connection the identity of its own server; the
    // base form alone takes the one the load received.
    if (DCOMCnction->ServerGUID().isEmpty() && DCOMCnction->ServerName().isEmpty()) {
        DCOMCnction->SetServerGUID(gStServerGUID);
        DCOMCnction->SetServerName(gStServerName);
    }

    const QString lStServidor = gStParSrv.trimmed();
    if (lStServidor.isEmpty())
        throw platform::Exception(QStringLiteral("No se indicó el servidor de aplicaciones para iniciar la sesión."));
    if (gStParUsu.trimmed().isEmpty())
        throw platform::Exception(QStringLiteral("No se indicó el usuario para iniciar la sesión en el servidor de "
                                                 "aplicaciones %1.")
                                      .arg(lStServidor));

    // Starts from the default settings and lets the environment override them; all of this has to
    // reach the connection before Login opens it.
    platform::RConnectionSettings lSettings;
    ApplyAppServerEnvironment(lSettings);
    DCOMCnction->SetSettings(lSettings);
    DCOMCnction->SetAddress(lStServidor);
    DCOMCnction->SetProtocol(gStProtocolo.trimmed());

    {
        platform::WaitCursor lEspera;
        try {
            // No company is passed, so the server picks one for now; cmbEmpresaChange at the end
            // of this method selects the one the host asked for.
            DCOMCnction->Login(gStParUsu.trimmed(), gStParPas, std::nullopt, gStNombProg, gStVersionCliente);
        } catch (const platform::Exception &e) {
            throw platform::Exception(QStringLiteral("No fue posible iniciar la sesión del usuario %1 en el servidor "
                                                     "de aplicaciones %2: %3")
                                          .arg(gStParUsu.trimmed(), lStServidor, e.message()));
        }
    }

    const RSession &lSesion = DCOMCnction->Session();
    gInSessionID = lSesion.SessionID;
    gStCodiUsua = lSesion.UserCode;
    gStPassUsua = gStParPas;
    gStTipoUsuario = lSesion.UserType;
    gBoUsuaAudi = lSesion.Audit;
    gStCodiEmpr = QString::number(lSesion.Company);

    // The login itself succeeded, so the session is ended before raising. Past this point the
    // selector has at least one entry.
    if (lSesion.Companies.empty()) {
        DCOMCnction->Logout();
        throw platform::Exception(
            QStringLiteral("El usuario %1 no tiene empresas asignadas en el servidor de aplicaciones.").arg(gStCodiUsua));
    }
    llenarEmpresas();
    cmbEmpresaChange(cmbEmpresa);
}

void TFrmFormaProcesos::llenarEmpresas()
{
    cmbEmpresa->Limpiar();
    const std::vector<RCompany> &lEmpresas = DCOMCnction->Session().Companies;
    for (const RCompany &e : lEmpresas)
        cmbEmpresa->Agregar(e.Name.trimmed().isEmpty() ? QString::number(e.Code) : e.Name.trimmed(), QString::number(e.Code));

    // The host names the company by its code; a name is accepted as well.
    const QString lStParEmp = gStParEmp.trimmed();
    // Index 0 stands when the parameter is empty or matches nothing. With companies 1, 4 and 7,
    // the text "4" or "04" gives index 1; text that is not a number can match only a name,
    // ignoring case.
    int lInIndice = 0;
    bool lBoNumero = false;
    const int lInCodigo = lStParEmp.toInt(&lBoNumero);
    for (int i = 0; i < int(lEmpresas.size()) && !lStParEmp.isEmpty(); ++i) {
        const RCompany &e = lEmpresas[size_t(i)];
        if ((lBoNumero && e.Code == lInCodigo) || e.Name.trimmed().compare(lStParEmp, Qt::CaseInsensitive) == 0) {
            lInIndice = i;
            break;
        }
    }
    cmbEmpresa->SetItemIndex(lInIndice);
}

// The selector keeps codes as text; an empty or non-numeric one gives -1, which cmbEmpresaChange
// takes as no choice.
int32_t TFrmFormaProcesos::EmpresaSeleccionada() const
{
    bool lBoNumero = false;
    const int lInCodigo = cmbEmpresa->Codigo().toInt(&lBoNumero);
    return lBoNumero ? lInCodigo : -1;
}

void TFrmFormaProcesos::cmbEmpresaChange(QObject *)
{
    const int32_t lInEmpresa = EmpresaSeleccionada();
    if (lInEmpresa < 0)
        return;
    try {
        platform::WaitCursor lEspera;
        DCOMCnction->SelectCompany(int16_t(lInEmpresa));
    } catch (...) {
        // FInEmpresaActual is still -1 during the first selection, when there is no earlier
        // company to go back to. The exception goes on to the caller either way.
        if (FInEmpresaActual >= 0)
            cmbEmpresa->SetCodigo(QString::number(FInEmpresaActual));
        throw;
    }
    // Recorded only after the server has accepted the company, so a refusal leaves the tag,
    // gStCodiEmpr and the dataset on the previous one.
    FInEmpresaActual = lInEmpresa;
    platform::Application().SetTag(lInEmpresa);
    gStCodiEmpr = QString::number(lInEmpresa);

    // Closed first so that Open reads the row again with the new parameter value.
    QryGnEmpre->Close();
    QryGnEmpre->ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetValue(platform::Variant(int16_t(lInEmpresa)));
    QryGnEmpre->Open();
}

void TFrmFormaProcesos::FormClose(QObject *, TCloseAction &)
{
    QryGnEmpre->Close();
    DCOMCnction->Logout();
}

void TFrmFormaProcesos::closeEvent(QCloseEvent *event)
{
    if (FBoCerrada) {
        event->accept();
        return;
    }
    // The default lets the window close, and it stands when FormClose throws before choosing
    // another action.
    TCloseAction lAccion = caHide;
    // A handler that fails (the server gone, say) is shown, and the form
    // still closes: a window that cannot be closed helps nobody.
    platform::Application().guard([&] { FormClose(this, lAccion); });
    // FBoCerrada stays false here, so the next attempt to close runs FormClose again.
    if (lAccion == caNone || lAccion == caMinimize) {
        event->ignore();
        if (lAccion == caMinimize)
            showMinimized();
        return;
    }
    event->accept();
    FBoCerrada = true;
    // Deletion waits for the event loop, because the form is still handling its own close event.
    if (lAccion == caFree)
        deleteLater();
}

void TFrmFormaProcesos::CambiarTamano(int32_t pInAncho, int32_t pInAlto)
{
    resize(pInAncho, pInAlto);
}

void TFrmFormaProcesos::CambiarAltura(int32_t pInAlto)
{
    resize(width(), pInAlto);
}
