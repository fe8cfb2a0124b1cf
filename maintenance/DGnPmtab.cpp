/*
 * Builds the datasets of a table-maintenance process and carries the selection made on its origin
 * table. ReiniciarQBE reads the titles and an empty result of the origin table, then gives QryQbe
 * a matching set of fields. When QryQbe is opened after a QBE click, the handler before opening
 * keeps the statement with the criteria, gets its row count from the server and puts back the
 * statement saved at the click; the handler after opening shows the count and enables the accept
 * button. The form shares this state through the public members, and must pass its connection to
 * AsignarServidorRemoto before the datasets are used.
 */
#include "maintenance/DGnPmtab.h"

#include "platform/core/Formatting.h"

#include "host/Ugnproce.h"
#include "maintenance/UGnPmtab.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

using namespace platform;

TDtmGnPmtab *DtmGnPmtab = nullptr;

namespace {

// The process form, while the application object still owns it: a dataset
// closed while the modules are being freed must not reach a form already gone.
TFrmGnPmtab *forma()
{
    // A non-null FrmGnPmtab does not prove a live form, because the form's destructor leaves the
    // global as it was. Callers must be ready for null.
    return Application().owns(FrmGnPmtab) ? FrmGnPmtab : nullptr;
}

// With a comma as regional separator, 12500 reads "12,500". TFrmGnPmtab::VaciarSeleccion writes
// the zero title as a literal of its own, so a change of wording belongs in both places.
QString tituloDatos(int32_t pInCount)
{
    // The count as the operator reads counts: with the thousands separator.
    return QStringLiteral(" Datos para Mantenimiento (Nro. Registros: ")
           + FormatFloat(QStringLiteral("#,##0"), static_cast<long double>(pInCount)) + QStringLiteral(") ");
}

void agregarCampo(RClientDataSet *pDataset, const QString &pStCampo, TFieldType pTipo, int pInTamano, bool pBoRequerido)
{
    // The column is declared twice on purpose: as a definition and as a field object attached to
    // the dataset. The field's name joins dataset and column, as in QryGnPmtabCOD_EMPR, so the
    // dataset must already have its name.
    pDataset->FieldDefs().Add(pStCampo, pTipo, pInTamano, pBoRequerido);
    TField *lCampo = CreateField(TFieldDef(pStCampo, pTipo, pInTamano, pBoRequerido), pDataset);
    lCampo->SetName(pDataset->Name() + pStCampo);
    lCampo->SetDataSet(pDataset);
}

} // namespace

// The module becomes the Qt parent and so the owner of the dataset. The name is set here because
// agregarCampo and ReiniciarQBE build field names from it.
RClientDataSet *TDtmGnPmtab::crearDataset(const QString &pStNombre, const QString &pStProveedor)
{
    auto *lDataset = new RClientDataSet(this);
    lDataset->SetName(pStNombre);
    lDataset->SetProviderName(pStProveedor);
    lDataset->SetCompany(0);
    lDataset->SetRAuditFields(true);
    return lDataset;
}

// Nothing is opened here: the datasets have no connection until the form hands over its own.
TDtmGnPmtab::TDtmGnPmtab(QObject *owner) : QObject(owner)
{
    setObjectName(QStringLiteral("DtmGnPmtab"));

    QryGnPmtab = crearDataset(QStringLiteral("QryGnPmtab"), QStringLiteral("DtsPGnPmtab"));
    // The condition is false for each row, so this statement yields the columns and no employees.
    QryGnPmtab->SetCommandText(QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE WHERE 1 = 0\r\n"));
    agregarCampo(QryGnPmtab, QStringLiteral("COD_EMPR"), ftSmallint, 0, true);
    agregarCampo(QryGnPmtab, QStringLiteral("COD_EMPL"), ftFloat, 0, true);
    agregarCampo(QryGnPmtab, QStringLiteral("NOM_EMPL"), ftString, 25, false);
    agregarCampo(QryGnPmtab, QStringLiteral("APE_EMPL"), ftString, 40, true);

    QryGnEmpre = crearDataset(QStringLiteral("QryGnEmpre"), QStringLiteral("DtsPGnEmpre"));
    QryGnEmpre->Params().CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"), ptInput);
    agregarCampo(QryGnEmpre, QStringLiteral("COD_EMPR"), ftSmallint, 0, true);
    agregarCampo(QryGnEmpre, QStringLiteral("NOM_EMPR"), ftString, 80, false);
    agregarCampo(QryGnEmpre, QStringLiteral("NIT_EMPR"), ftFloat, 0, false);
    agregarCampo(QryGnEmpre, QStringLiteral("PAI_EMPR"), ftSmallint, 0, false);
    agregarCampo(QryGnEmpre, QStringLiteral("BMP_REPO"), ftBlob, 0, false);

    QryGnDmtab = crearDataset(QStringLiteral("QryGnDmtab"), QStringLiteral("DtsPGnDmtab"));
    QryGnDmtab->Params().CreateParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"), ptInput);
    QryGnDmtab->Params().CreateParam(ftString, QStringLiteral("PST_TAB_ORIG"), ptInput);
    QryGnDmtab->Params().CreateParam(ftString, QStringLiteral("PST_TAB_DEST"), ptInput);
    agregarCampo(QryGnDmtab, QStringLiteral("COD_EMPR"), ftSmallint, 0, true);
    agregarCampo(QryGnDmtab, QStringLiteral("TAB_ORIG"), ftString, 8, true);
    agregarCampo(QryGnDmtab, QStringLiteral("TAB_DEST"), ftString, 8, true);
    agregarCampo(QryGnDmtab, QStringLiteral("CAM_ORIG"), ftString, 8, true);
    agregarCampo(QryGnDmtab, QStringLiteral("TIP_DATO"), ftSmallint, 0, true);
    agregarCampo(QryGnDmtab, QStringLiteral("TIT_CAMP"), ftString, 128, false);

    // QryCampos and QryQbe get no fixed fields, since their columns are those of whichever origin
    // table ReiniciarQBE is given.
    QryCampos = crearDataset(QStringLiteral("QryCampos"), QStringLiteral("DtsPTemporal"));

    QryQbe = crearDataset(QStringLiteral("QryQbe"), QStringLiteral("DtsPTemporal"));
    QryQbe->BeforeOpen = [this](TDataSet *d) { QryQbeBeforeOpen(d); };
    QryQbe->AfterOpen = [this](TDataSet *d) { QryQbeAfterOpen(d); };
    QryQbe->AfterClose = [this](TDataSet *d) { QryQbeAfterClose(d); };
    QryQbe->OnReconcileError = [this](RRemoteDataSet *d, const EDatabaseError &e, TUpdateKind k, TReconcileAction &a) {
        QryQbeReconcileError(qobject_cast<RClientDataSet *>(d), e, k, a);
    };

    DtsQbe = new TDataSource(this);
    DtsQbe->setObjectName(QStringLiteral("DtsQbe"));
    DtsQbe->SetDataSet(QryQbe);

    // A plain client dataset on its provider: no company or audit settings.
    QryGnMntab = new RClientDataSet(this);
    QryGnMntab->SetName(QStringLiteral("QryGnMntab"));
    QryGnMntab->SetProviderName(QStringLiteral("DtsPGnMntab"));
    QryGnMntab->SetCommandText(QStringLiteral("select COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB  \r\n"
                                              " where COD_EMPR  =:COD_EMPR \r\n"
                                              "  and TAB_DEST  =:TAB_DEST"));
    // Both parameters start with a value of their declared type, so the dataset can be opened
    // before a definition is picked, as the form does on a change of company.
    QryGnMntab->Params().CreateParam(ftSmallint, QStringLiteral("COD_EMPR"), ptInput)->SetValue(Variant(int16_t(0)));
    QryGnMntab->Params().CreateParam(ftString, QStringLiteral("TAB_DEST"), ptInput)->SetValue(Variant(QString()));
    agregarCampo(QryGnMntab, QStringLiteral("COD_EMPR"), ftSmallint, 0, true);
    agregarCampo(QryGnMntab, QStringLiteral("TAB_DEST"), ftString, 64, true);
    agregarCampo(QryGnMntab, QStringLiteral("TAB_ORIG"), ftString, 64, true);
}

// The datasets are children, deleted by the QObject base after this body. By then the module part
// that the handlers capture is gone, so the handlers are detached first.
TDtmGnPmtab::~TDtmGnPmtab()
{
    // Closing while the form may already be gone: the handlers look for it.
    for (RClientDataSet *d : {QryQbe, QryCampos, QryGnDmtab, QryGnMntab, QryGnEmpre, QryGnPmtab})
        d->BeforeOpen = d->AfterOpen = d->AfterClose = nullptr;
}

void TDtmGnPmtab::AsignarServidorRemoto(RDCOMConnection *pDcomCnction)
{
    for (RClientDataSet *d : {QryGnPmtab, QryGnEmpre, QryGnDmtab, QryCampos, QryQbe, QryGnMntab}) {
        // Closed before the connection changes, so rows read through the former one are dropped;
        // the caller has to reopen what it needs.
        d->Close();
        d->SetRemoteServer(pDcomCnction);
    }
}

void TDtmGnPmtab::ReiniciarQBE(const QString &pStTabOrig, const QString &pStTabDest, bool &pBoEmpresa)
{
    // The grid stays detached while fields are removed and added under it. The catch below
    // swallows failures, so control still reaches the matching EnableControls.
    QryQbe->DisableControls();
    // Whether QryQbe already stands for the new origin table: a failure
    // before that point must not leave the previous definition's columns in
    // the grid under the new definition.
    bool lBoReiniciada = false;
    // The flag is raised last: if a step in here throws, the handler below sees it still false and
    // tries the reset once more.
    auto lReiniciarQbe = [&] {
        pBoEmpresa = false;
        QryQbe->Close();
        QryQbe->SetCommandText(QStringLiteral(" SELECT * FROM ") + pStTabOrig);
        QryQbe->Fields().Clear();
        QryQbe->FieldDefs().Clear();
        lBoReiniciada = true;
    };
    try {
        QryGnDmtab->Close();
        QryGnDmtab->ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetValue(Variant(int16_t(Application().Tag())));
        QryGnDmtab->ParamByName(QStringLiteral("PST_TAB_ORIG"))->SetValue(Variant(pStTabOrig));
        QryGnDmtab->ParamByName(QStringLiteral("PST_TAB_DEST"))->SetValue(Variant(pStTabDest));
        QryGnDmtab->Open();

        QryCampos->Close();
        // Reads the origin table's columns without its rows. The table name is joined into the
        // text because SQL does not take a table name as a parameter.
        QryCampos->SetCommandText(QStringLiteral(" SELECT * FROM ") + pStTabOrig + QStringLiteral(" WHERE  1 = 0 "));
        QryCampos->Open();

        // Done after both reads, so the old fields go once the new titles and columns are at hand.
        lReiniciarQbe();

        for (TField *lOrigen : QryCampos->Fields()) {
            if (lOrigen->FieldName().toUpper() == QLatin1String("COD_EMPR"))
                pBoEmpresa = true;
            // A match leaves QryGnDmtab on the column's row, from which TIT_CAMP is read below.
            // Without a match the column keeps its default label.
            const bool lBoTitulo = QryGnDmtab->Locate(QStringLiteral("CAM_ORIG"), Variant(lOrigen->FieldName()));
            TField *lCampo = CreateField(lOrigen->DataType(), QryQbe);
            lCampo->SetFieldName(lOrigen->FieldName());
            lCampo->SetName(QryQbe->Name() + lOrigen->FieldName());
            if (lBoTitulo)
                lCampo->SetDisplayLabel(QryGnDmtab->FieldByName(QStringLiteral("TIT_CAMP"))->AsString().trimmed());
            lCampo->SetFieldKind(lOrigen->FieldKind());
            lCampo->SetDisplayWidth(lOrigen->DisplayWidth());
            // A length is copied for bounded text alone; memos and the non-text types go without
            // one.
            if (isTextType(lOrigen->DataType()) && lOrigen->DataType() != ftMemo && lOrigen->DataType() != ftWideMemo)
                lCampo->SetSize(lOrigen->Size());
            lCampo->SetDataSet(QryQbe);
        }
    } catch (...) {
        // A missing origin table or a failing server leaves the fields built
        // so far: the user sees an incomplete grid, not an error.
        if (!lBoReiniciada) {
            try {
                lReiniciarQbe();
            } catch (...) {
            }
        }
    }
    QryQbe->EnableControls();
}

void TDtmGnPmtab::QryQbeBeforeOpen(TDataSet *)
{
    // Taken on each opening, and before the statement is replaced further down: this is the text
    // with the user's criteria that the run later sends to the server.
    gStSentenciaQuery = QryQbe->CommandText();
    gInCount = 0;
    if (!gBoConsultarQBE)
        return;

    TFrmGnPmtab *lForma = forma();
    // Raising here, before the opening, keeps the dataset from being opened without a count.
    if (!lForma)
        throw Exception(QStringLiteral("La forma del proceso no existe: no se pueden contar los registros."));
    Variant lVaParametros = Variant::arrayOf({Variant(gStSentenciaQuery), Variant(lForma->EdtTabOrig->text())});
    Variant lVaResultado;
    QString lStMensaje;
    const Variant lVaEstado =
        lForma->DCOMCnction->AppServer().Call(QStringLiteral("GenerarCount"), {&lVaParametros, &lVaResultado, &lStMensaje});
    // State 1 is the server's failure answer, with its reason in lStMensaje; gInCount is still 0
    // then, so no run can start from it.
    if (lVaEstado.toInt32() == 1)
        throw EDatabaseError(lStMensaje);

    gInCount = lVaResultado.toInt32();
    lForma->GrbDatos->setTitle(tituloDatos(gInCount));
    gBoCambiarQBE = true;
    // The dataset opens with the statement saved at the click, while gStSentenciaQuery keeps the
    // counted one. The two differ from here until the run sets the counted one back.
    QryQbe->SetCommandText(gStQBEIni);
    lForma->VSDBQbe1->Inicializar(gBoUsuaAudi);
}

void TDtmGnPmtab::QryQbeAfterOpen(TDataSet *)
{
    TFrmGnPmtab *lForma = forma();
    if (!lForma)
        return;
    try {
        lForma->GrbDatos->setTitle(tituloDatos(gInCount));
    } catch (...) {
        throw Exception(
            QStringLiteral(" After Open Ejecutar Open Son Demasiados registros a procesar, No se pueden ser visualizados"));
    }
    // One search per pick: the QBE button stays off until another definition is chosen. Accept
    // comes on even for a count of zero, which ValidarSeleccion then refuses.
    lForma->VSDBQbe1->setEnabled(false);
    lForma->BitBtnAcepta->setEnabled(true);
}

void TDtmGnPmtab::QryQbeAfterClose(TDataSet *)
{
    // Resets the title and leaves gInCount alone; the count is cleared on the next opening or by
    // the form.
    if (TFrmGnPmtab *lForma = forma())
        lForma->GrbDatos->setTitle(tituloDatos(0));
}

void TDtmGnPmtab::QryQbeReconcileError(RClientDataSet *DataSet, const EDatabaseError &E, TUpdateKind UpdateKind,
                                       TReconcileAction &Action)
{
    RClientDataSet::RivoReconcileError(DataSet, E, UpdateKind, Action);
}
