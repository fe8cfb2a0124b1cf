/*
 * Lets the operator pick a maintenance definition, select rows of its origin table and have the
 * server copy them to the destination table, deleting them from the origin on request. A pick
 * rebuilds the QBE dataset, and the QBE click arms the row count done when that dataset opens.
 * Accept then checks the selection, asks about deletion, clears the session's log and makes one
 * blocking call, whose progress reports process window messages. Cancel and close requests
 * therefore arrive in the middle of that call and are passed on through the FBo flags. The data
 * module must exist before the form is created.
 */
#include "maintenance/UGnPmtab.h"

#include "ui_UGnPmtab.h"

#include "host/Ugnproce.h"
#include "library/UGnLibre.h"
#include "maintenance/DGnPmtab.h"
#include "picker/DLLUFORM.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"
#include "platform/ui/Application.h"
#include "host/RDCOMConnection.h"
#include "platform/remote/RemoteErrors.h"
#include "platform/ui/WaitCursor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLocale>
#include <QShortcut>
#include <QTimer>

#include <optional>
#include <utility>

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

using namespace platform;

TFrmGnPmtab *FrmGnPmtab = nullptr;

namespace {

const QString kTituloProceso = QStringLiteral("Proceso Mantenimiento de Tablas");
// Runs shorter than this keep the wait notice alone.
constexpr qint64 kMsAntesDelAvance = 700;

// A text as a quoted SQL string: in single quotes, inner quotes doubled.
QString QuotedStr(const QString &pSt)
{
    // O'Neil becomes 'O''Neil', so a quote inside the value does not end the SQL string.
    QString lSt = pSt;
    lSt.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + lSt + QLatin1Char('\'');
}

TDtmGnPmtab &moduloDatos()
{
    // Turns a missing module into a message the operator can read, instead of a null dereference
    // at the first use. moduloLibreria does the same for the library.
    if (!DtmGnPmtab)
        throw Exception(QStringLiteral("El módulo de datos DtmGnPmtab no existe: la forma del proceso no puede "
                                       "crearse."));
    return *DtmGnPmtab;
}

TDtmGnLibre &moduloLibreria()
{
    if (!DtmGnLibre)
        throw Exception(QStringLiteral("El módulo de la librería general DtmGnLibre no existe."));
    return *DtmGnLibre;
}

int16_t empresaActual()
{
    // The current company travels in the application's tag. It is narrowed to 16 bits, the width
    // of the Smallint company parameters, so codes must stay within 32767.
    return int16_t(Application().Tag());
}

// A count as the operator reads it: with the regional thousands separator.
QString Miles(int64_t pIn)
{
    return FormatFloat(QStringLiteral("#,##0"), static_cast<long double>(pIn));
}

// The question before a deleting run may be turned off, for operators who
// run the same deleting maintenance again and again.
bool ConfirmarEliminar()
{
    // Only 0, no and false, in upper or lower case and with blanks around them, turn the question
    // off. An unset variable reads as empty text, so the question is asked.
    const QString lSt = qEnvironmentVariable("VGN_CONFIRMAR_ELIMINAR").trimmed().toLower();
    return !(lSt == u"0" || lSt == u"no" || lSt == u"false");
}

} // namespace

// ---------------------------------------------------------------- TChkAjustado

QSize TChkAjustado::sizeHint() const
{
    // Caps the wanted width at the present one, so a long text does not push the layout wider: a
    // hint of 300 by 20 in a box 180 wide becomes 180 by 20. Before a width exists the normal hint
    // stands; 1000 merely leaves the height free.
    return QCheckBox::sizeHint().boundedTo(QSize(width() > 0 ? width() : QCheckBox::sizeHint().width(), 1000));
}

// The style draws the box and this method draws the text, so that the text can wrap within the
// widget's width.
void TChkAjustado::paintEvent(QPaintEvent *)
{
    QPainter lPintor(this);
    QStyleOptionButton lOpcion;
    initStyleOption(&lOpcion);
    const QString lStTexto = lOpcion.text;
    lOpcion.text.clear();
    const QRect lIndicador = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &lOpcion, this);
    // The style paints the indicator across the whole rectangle of the option, so that rectangle
    // is reduced to the box first.
    lOpcion.rect = lIndicador;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &lOpcion, &lPintor, this);
    QRect lTexto = rect();
    // QRect::right() is the last pixel inside the box: for a box 13 wide at 0 it is 12, so the
    // text starts at 16.
    lTexto.setLeft(lIndicador.right() + 4);
    QString lStVisible = lStTexto;
    // The ampersand marks the shortcut letter and is not part of the text to show: "&Borrar" is
    // drawn as "Borrar".
    lStVisible.remove(QLatin1Char('&'));
    lPintor.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    lPintor.drawText(lTexto, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, lStVisible);
    if (hasFocus()) {
        QStyleOptionFocusRect lFoco;
        lFoco.initFrom(this);
        // Measured with the same flags as the drawing, so the focus frame fits the wrapped lines
        // and not the whole widget.
        lFoco.rect = lPintor.boundingRect(lTexto, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, lStVisible);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &lFoco, &lPintor, this);
    }
}

// ---------------------------------------------------------------- TFrmGnPmtab

TFrmGnPmtab::TFrmGnPmtab(QWidget *parent) : TFrmGnPmtab(parent, std::make_unique<Ui::TFrmGnPmtab>()) {}

// The base class calls setupUi while it is being built, before the member ui_ exists. The
// delegating constructor therefore creates the Ui object first, the lambda uses its raw pointer,
// and ownership moves to ui_ once the base is done.
TFrmGnPmtab::TFrmGnPmtab(QWidget *parent, std::unique_ptr<Ui::TFrmGnPmtab> recurso)
    : TFrmFormaProcesos(parent, [ui = recurso.get()](QWidget *w) { ui->setupUi(w); }), ui_(std::move(recurso))
{
    TDtmGnPmtab &lDatos = moduloDatos();

    // The widgets are republished as members because code outside the form, such as the data
    // module's handlers, reaches them by these names. The widget tree keeps owning them.
    GroupBox1 = ui_->GroupBox1;
    Label1 = ui_->Label1;
    LbTAB_DEST = ui_->LbTAB_DEST;
    Label3 = ui_->Label3;
    EdtTabOrig = ui_->EdtTabOrig;
    ChkEliOrig = ui_->ChkEliOrig;
    EdtTabDest = ui_->EdtTabDest;
    DBEdtTAB_DEST = ui_->DBEdtTAB_DEST;
    VPFieldTabOrig = ui_->VPFieldTabOrig;
    MemoDesCrip = ui_->MemoDesCrip;
    GrbDatos = ui_->GrbDatos;
    VelmoDBgrid1 = ui_->VelmoDBgrid1;
    PnlMensaje = ui_->PnlMensaje;
    Image1 = ui_->Image1;
    Label4 = ui_->Label4;
    BitBtnErrores = ui_->BitBtnErrores;
    PnlAvance = ui_->PnlAvance;
    PrbAvance = ui_->PrbAvance;
    LbAvance = ui_->LbAvance;
    BitBtnCancelar = ui_->BitBtnCancelar;
    LbResultado = ui_->LbResultado;
    BitBtnAyuda = ui_->BitBtnAyuda;

    // Configured server values win over the built-in ones; empty text means not configured. Set
    // before the connection is handed to the datasets below.
    DCOMCnction->SetServerGUID(gStServerGUID.isEmpty() ? QStringLiteral(VGN_SERVER_GUID) : gStServerGUID);
    DCOMCnction->SetServerName(gStServerName.isEmpty() ? QStringLiteral(VGN_SERVER_NAME) : gStServerName);
    NotasVelmo->SetTituloForma(kTituloProceso);
    NotasVelmo->SetForma(QStringLiteral("FrmGnPmtab"));

    VInfoAyuda = new TVInfoAyuda(this);
    VInfoAyuda->setObjectName(QStringLiteral("VInfoAyuda"));
    VInfoAyuda->hide();

    // Every dataset of the process reaches the server through this form.
    lDatos.AsignarServidorRemoto(DCOMCnction);
    DataSource1 = new TDataSource(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->SetDataSet(lDatos.QryGnMntab);
    DBEdtTAB_DEST->SetDataSource(DataSource1);
    DBEdtTAB_DEST->SetDataField(QStringLiteral("TAB_DEST"));

    const QColor lInfo = palette().color(QPalette::ToolTipBase);
    VelmoDBgrid1->SetDataSource(lDatos.DtsQbe);
    VelmoDBgrid1->SetOptions(dgEditing | dgAlwaysShowEditor | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines
                             | dgTabs | dgConfirmDelete | dgCancelOnExit | dgTitleClick | dgTitleHotTrack);
    QPalette lPaleta = VelmoDBgrid1->palette();
    lPaleta.setColor(QPalette::Base, lInfo);
    VelmoDBgrid1->setPalette(lPaleta);
    QFont lTitulos(QStringLiteral("Arial"));
    lTitulos.setPixelSize(11);
    VelmoDBgrid1->SetTitleFont(lTitulos);
    VelmoDBgrid1->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { color: black; }"));
    VelmoDBgrid1->SetColorFilaA(Qt::white);
    VelmoDBgrid1->SetColorFilaB(lInfo);
    VelmoDBgrid1->SetColorFoco(palette().color(QPalette::Highlight));

    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(QSize(48, 48)));
    BitBtnErrores->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));

    VPFieldTabOrig->SetTag(0);
    VPFieldTabOrig->SetFlat(true);
    VPFieldTabOrig->SetServidorRemoto(DCOMCnction);
    // The order matters: VPFieldTabOrigClick reads the chosen row by position, with origin at 0,
    // destination at 1 and description at 2. The titles below follow the same order.
    const QStringList lCampos{QStringLiteral("TAB_ORIG"), QStringLiteral("TAB_DEST"), QStringLiteral("DES_CRIP")};
    VPFieldTabOrig->SetVariables(lCampos);
    VPFieldTabOrig->SetValores(lCampos);
    VPFieldTabOrig->SetTitulo(QStringLiteral(" Lista de Mantenimiento de Tablas "));
    VPFieldTabOrig->SetTitulos(
        {QStringLiteral("Tabla Origen"), QStringLiteral("Tabla Destino"), QStringLiteral("Descripción del Mantenimiento")});
    VPFieldTabOrig->OnClick = [this](QObject *sender) { VPFieldTabOrigClick(sender); };

    VSDBQbe1->SetTag(1);
    VSDBQbe1->setFlat(false);
    // A starting dataset until a definition is picked; VPFieldTabOrigClick then moves the button
    // to QryQbe.
    VSDBQbe1->SetDataset(lDatos.QryGnPmtab);
    VSDBQbe1->OnClick = [this](QObject *sender) { VSDBQbe1Click(sender); };

    connectGuarded(BitBtnAcepta, &QPushButton::clicked, this, [this] { BitBtnAceptaClick(BitBtnAcepta); });
    connectGuarded(BitBtnErrores, &QPushButton::clicked, this, [this] { BitBtnErroresClick(BitBtnErrores); });
    connectGuarded(BitBtnCancelar, &QPushButton::clicked, this, [this] { BitBtnCancelarClick(BitBtnCancelar); });
    // The desktop's help icon where it has one; the question mark anyway.
    BitBtnAyuda->setIcon(QIcon::fromTheme(QStringLiteral("help-contents")));
    BitBtnAyuda->setText(QStringLiteral("?"));
    BitBtnAyuda->setToolButtonStyle(BitBtnAyuda->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    connectGuarded(BitBtnAyuda, &QToolButton::clicked, this, [this] { BitBtnAyudaClick(BitBtnAyuda); });
    auto *lAyuda = new QShortcut(QKeySequence::HelpContents, this);
    // The help key answers while the focus is in this form or one of its children, so a form
    // embedded in the host does not take it from its neighbours.
    lAyuda->setContext(Qt::WidgetWithChildrenShortcut);
    connectGuarded(lAyuda, &QShortcut::activated, this, [this] { BitBtnAyudaClick(this); });

    // Comes last because it works on widgets that must already be assigned, PnlMensaje among them.
    FormCreate(this);
}

TFrmGnPmtab::~TFrmGnPmtab() = default;

void TFrmGnPmtab::FormCreate(QObject *Sender)
{
    // Set before the inherited step runs. The same name later tells which program's log is cleared
    // and heads the error report.
    gStNombProg = QStringLiteral("VGnPmtab");
    TFrmFormaProcesos::FormCreate(Sender);
    PnlMensaje->hide();
}

// Returns the form to the state before a pick. The statements and the count go as well as the
// visible texts, since ValidarSeleccion judges a run by them.
void TFrmGnPmtab::VaciarSeleccion()
{
    TDtmGnPmtab &lDatos = moduloDatos();
    lDatos.gBoConsultarQBE = false;
    lDatos.gStSentenciaQuery.clear();
    lDatos.gStQBEIni.clear();
    lDatos.gInCount = 0;
    lDatos.QryGnPmtab->Close();
    lDatos.QryCampos->Close();
    lDatos.QryGnDmtab->Close();
    lDatos.QryQbe->Close();
    // Closing QryQbe titles the box only when the module finds the form, so the title is also set
    // here.
    GrbDatos->setTitle(QStringLiteral(" Datos para Mantenimiento (Nro. Registros: 0) "));
    EdtTabOrig->clear();
    EdtTabDest->clear();
    MemoDesCrip->clear();
    ChkEliOrig->setChecked(false);
    VSDBQbe1->setEnabled(false);
    BitBtnAcepta->setEnabled(false);
}

void TFrmGnPmtab::cmbEmpresaChange(QObject *Sender)
{
    TFrmFormaProcesos::cmbEmpresaChange(Sender);
    // Read after the inherited handler has dealt with the change. The text form is kept for the
    // SQL that VPFieldTabOrigClick builds.
    gStCodEmpr = QString::number(Application().Tag());
    // A definition, a selection and its count belong to the company they
    // were made for: none of them may be run under another one.
    VaciarSeleccion();

    TDtmGnPmtab &lDatos = moduloDatos();
    lDatos.QryGnMntab->Close();
    lDatos.QryGnMntab->Open();

    // Help of the destination label: the path of the definition program.
    Variant lVaProgramas = Variant::arrayOf({Variant(QStringLiteral("\"VGnMntab\""))});
    const QString lStSesion =
        gStCodiUsua + QStringLiteral(" ") + gStPassUsua + QStringLiteral(" ") + gStCodiEmpr + gStTipoUsuario;
    Variant lVaResultado;
    DCOMCnction->AppServer().Call(QStringLiteral("BuscarPathProgramaArreglo"),
                                  {&lVaProgramas, lStSesion, &gStTipoUsuario, &gStCodiUsua, &lVaResultado});
    QString lStRutas;
    // The answer may be an array, whose first element counts, or a single value. An empty array
    // leaves the text empty.
    if (lVaResultado.isArray() && lVaResultado.arrayLength() > 0)
        lStRutas = lVaResultado[lVaResultado.lowBound()].toString();
    else if (!lVaResultado.isArray())
        lStRutas = lVaResultado.toString();
    // Empty parts are kept, so positions hold: "a,,b" gives three entries, at 0 to 2. Empty text
    // still gives one empty entry, which keeps the array's upper bound from falling to -1.
    const QStringList lSlRutas = lStRutas.split(QLatin1Char(','), Qt::KeepEmptyParts);
    Variant lVaRutas = Variant::createArray(0, int32_t(lSlRutas.size()) - 1);
    for (int i = 0; i < lSlRutas.size(); ++i)
        lVaRutas[i] = Variant(lSlRutas[i]);
    VInfoAyuda->AsignarEventosMouseDown(QList<QLabel *>{LbTAB_DEST}, lVaRutas);
    VInfoAyuda->CrearLlavesInformacion(QStringLiteral("TAB_DEST"), QStringLiteral("TAB_DEST"), LbTAB_DEST);
}

void TFrmGnPmtab::VPFieldTabOrigClick(QObject *)
{
    TDtmGnPmtab &lDatos = moduloDatos();
    // Dropped before the picker opens. If the operator then leaves it without choosing, the old
    // table names stay on screen, but without a statement ValidarSeleccion refuses the run.
    lDatos.gBoConsultarQBE = false;
    lDatos.gStSentenciaQuery.clear();

    const QString lStEmpresa = QString::number(Application().Tag());
    VPFieldTabOrig->Sentencia().clear();
    VPFieldTabOrig->Sentencia() << QStringLiteral(" SELECT TAB_ORIG, TAB_DEST, DES_CRIP  FROM GN_MNTAB  WHERE (COD_EMPR = ")
                                       + lStEmpresa + QStringLiteral(") ");
    if (Captura)
        Captura->RutaAyuda = RutaAyuda() + QStringLiteral("#lista");
    if (!CapturarValores(VPFieldTabOrig))
        return;

    // The deletion is asked for one definition's rows: a new definition
    // starts without it.
    ChkEliOrig->setChecked(false);
    const QStringList &lValores = VPFieldTabOrig->Valores();
    // value() gives empty text for a position that is absent, so a short row empties the field.
    EdtTabOrig->setText(lValores.value(0));
    EdtTabDest->setText(lValores.value(1));
    MemoDesCrip->setPlainText(lValores.value(2));

    if (!EdtTabDest->text().isEmpty()) {
        lDatos.QryGnMntab->Close();
        // From here on the statement carries its values as literals, and the parameters created in
        // the module no longer decide which row is read.
        lDatos.QryGnMntab->SetCommandText(QStringLiteral(" SELECT COD_EMPR,TAB_DEST,TAB_ORIG from GN_MNTAB   WHERE COD_EMPR  = ")
                                          + gStCodEmpr + QStringLiteral("   AND TAB_DEST  = ") + QuotedStr(EdtTabDest->text()));
        lDatos.QryGnMntab->Open();
    }

    // ReiniciarQBE does not raise, so after a failed read this stays false and the table is
    // treated as one without a company column.
    bool lBoEmpresa = false;
    lDatos.ReiniciarQBE(EdtTabOrig->text(), EdtTabDest->text(), lBoEmpresa);

    VSDBQbe1->SetTag(0);
    VSDBQbe1->SetDataset(lDatos.QryQbe);
    VSDBQbe1->Inicializar(gBoUsuaAudi);
    // The condition 1=0 matches no row, so nothing is selected until the operator gives criteria.
    // With a company column the text starts with And, to follow a condition before it; without one
    // it is the first condition itself.
    if (lBoEmpresa) {
        VSDBQbe1->SetCodEmpresa(lStEmpresa);
        VSDBQbe1->Vquery(QStringLiteral(" And 1=0 "));
    } else {
        VSDBQbe1->SetCodEmpresa(QString());
        VSDBQbe1->Vquery(QStringLiteral(" 1=0 "));
    }
    // Undoes the disabling done after the previous opening, and comes last, when the button
    // already stands on the new table.
    VSDBQbe1->setEnabled(true);
}

void TFrmGnPmtab::VSDBQbe1Click(QObject *)
{
    TDtmGnPmtab &lDatos = moduloDatos();
    lDatos.gBoConsultarQBE = true;
    // Must be saved before the criteria enter the statement: QryQbeBeforeOpen puts this text back
    // into QryQbe once the rows have been counted.
    lDatos.gStQBEIni = lDatos.QryQbe->CommandText();
}

void TFrmGnPmtab::ValidarSeleccion()
{
    if (EdtTabOrig->text().isEmpty()) {
        EdtTabOrig->setFocus();
        throw Exception(QStringLiteral("Debe seleccionar las tablas para realizar el mantenimiento..."));
    }
    const TDtmGnPmtab &lDatos = moduloDatos();
    // Accept is enabled after a search that found nothing, so the zero count has to be caught
    // here. The empty statement covers a pick abandoned after an earlier search.
    if (lDatos.gInCount < 1 || lDatos.gStSentenciaQuery.isEmpty())
        throw Exception(QStringLiteral("No ha seleccionado registros para procesar..."));
}

bool TFrmGnPmtab::ConfirmarEliminacion()
{
    // True means go on: without deletion, or with the question turned off by the environment,
    // there is nothing to ask.
    if (!ChkEliOrig->isChecked() || !ConfirmarEliminar())
        return true;
    const TDtmGnPmtab &lDatos = moduloDatos();
    const QString lStTexto =
        QStringLiteral("Se eliminarán de la tabla origen %1 los %2 registros seleccionados, una vez copiados a la "
                       "tabla %3.\r\r¿Desea continuar?")
            .arg(EdtTabOrig->text(), Miles(lDatos.gInCount), EdtTabDest->text());
    // The second button, No, is the default, so pressing Enter out of habit does not delete.
    return Application().MessageBox(lStTexto, kTituloProceso, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void TFrmGnPmtab::BitBtnAceptaClick(QObject *)
{
    TDtmGnPmtab &lDatos = moduloDatos();
    // A run that cannot start leaves the log of the previous one, and its
    // errors button, for the operator to read.
    ValidarSeleccion();
    if (!ConfirmarEliminacion())
        return;
    // From here the run is decided, so the previous result, note and titles can go.
    BitBtnErrores->setEnabled(false);
    LbResultado->clear();
    FStNotaRpt.clear();
    FMpTitulos.clear();
    // The titles are copied now because the error report may be asked for after QryQbe has been
    // rebuilt for another table. Keys are in upper case, and the report looks for them with that
    // exact case.
    for (int i = 0; i < lDatos.QryQbe->Fields().Count(); ++i)
        if (const TField *f = lDatos.QryQbe->Fields()[i]; f->HasDisplayLabel())
            FMpTitulos.insert(f->FieldName().toUpper(), f->DisplayLabel());
    // Emptied before the run, so that the report holds the errors of this run and not those of an
    // earlier one in the same session.
    moduloLibreria().LimpiarLogErrores(DCOMCnction, empresaActual(), gInSessionID, gStCodiUsua, gStNombProg);

    // The opening left QryQbe with the statement saved at the QBE click. The counted one is set
    // back, so the server processes the rows the operator was told about.
    lDatos.QryQbe->SetCommandText(lDatos.gStSentenciaQuery);
    // InformarResultado reads this array by position for its text: origin table at 1, destination
    // table at 2.
    Variant lVaParametros =
        Variant::arrayOf({Variant(lDatos.QryQbe->CommandText()), Variant(EdtTabOrig->text()), Variant(EdtTabDest->text()),
                          Variant(ChkEliOrig->isChecked()), Variant(gInSessionID)});
    const bool lBoEliminar = ChkEliOrig->isChecked();

    // Back to the empty state whatever the server answers, or whether it
    // answers at all.
    auto lVolverAlInicio = [&] {
        lDatos.QryGnPmtab->Close();
        lDatos.QryCampos->Close();
        lDatos.QryGnDmtab->Close();
        lDatos.QryQbe->Close();
        PnlMensaje->hide();
        EdtTabOrig->clear();
        EdtTabDest->clear();
        MemoDesCrip->clear();
        ChkEliOrig->setChecked(false);
        BitBtnAcepta->setEnabled(false);
        // Reads and clears the flag in one step, so one request to close leads to one closing.
        if (std::exchange(FBoCerrarAlTerminar, false)) {
            // The operator asked to close while the run went on: the host
            // closes the form once this click has returned.
            QTimer::singleShot(0, this, [this] {
                // A top-level form can close itself; an embedded one asks its host through the
                // signal.
                if (isWindow())
                    close();
                else
                    emit listoParaCerrar();
            });
        }
    };
    try {
        // From the first paint of the wait notice on, a close request finds
        // the run going: messages are processed from here to the answer.
        FBoEjecutando = true;
        // Left over from an earlier run, either flag would make the new one look cancelled or send
        // the server a cancel nobody asked for.
        FBoCancelado = false;
        FBoCancelPendiente = false;
        BitBtnCancelar->setEnabled(true);
        ui_->GroupBox1->setEnabled(false);
        ui_->PnlOkCancel->setEnabled(false);
        cmbEmpresa->setEnabled(false);
        // Its destructor unlocks the form, so the controls come back when the remote call throws
        // as well as when it returns.
        struct Fin {
            TFrmGnPmtab *f;
            ~Fin()
            {
                f->FBoEjecutando = false;
                f->PnlAvance->hide();
                f->ui_->GroupBox1->setEnabled(true);
                f->ui_->PnlOkCancel->setEnabled(true);
                f->cmbEmpresa->setEnabled(true);
            }
        };
        // Optional so that it can be ended early: the form is unlocked before the result message,
        // and a close request from then on takes the normal path. After an exception it is gone
        // before the catch below runs.
        std::optional<Fin> lFin;
        lFin.emplace(this);
        PnlMensaje->show();
        // Painted at once, because the blocking call may give the notice no other chance before
        // the first progress report.
        PnlMensaje->repaint();
        Application().ProcessMessages();

        // Starts at a failure value, so success has to come from the server's answer.
        int32_t lInEstado = 1;
        const RMethodProgress lAvance = EjecutarProceso(lVaParametros, &lInEstado);
        const bool lBoCancelado = FBoCancelado;
        lFin.reset();
        InformarResultado(lAvance, lInEstado, lBoCancelado, lBoEliminar, lVaParametros);
    } catch (...) {
        // The form is emptied before the error travels on to whoever called the click.
        lVolverAlInicio();
        throw;
    }
    lVolverAlInicio();
}

// Makes the blocking call and returns the last progress received. If the server sends none, the
// result is a default RMethodProgress.
RMethodProgress TFrmGnPmtab::EjecutarProceso(Variant &pVaParametros, int32_t *pInEstado)
{
    Variant lVaResultado;
    QString lStMensaje;
    RMethodProgress lAvance;
    WaitCursor lEspera;
    // The server tells where the run stands after each chunk; the wait
    // notice gives way to the progress bar and Cancel once the run has
    // lasted long enough for them to be of use.
    QElapsedTimer lReloj;
    lReloj.start();
    auto lMostrar = [&](const RMethodProgress &pAvance) {
        lAvance = pAvance;
        // A cancel asked for before the server had the run going found
        // nothing to stop: it is asked again.
        if (FBoCancelPendiente && DCOMCnction->AppServer().CancelRunning() > 0)
            FBoCancelPendiente = false;
        // Checked when a report arrives, not by a timer: with reports at 400 and 900 ms the bar
        // appears at 900, and a run that ends after 400 ms shows just the notice.
        if (!PnlAvance->isVisible() && lReloj.elapsed() >= kMsAntesDelAvance) {
            PnlMensaje->hide();
            PnlAvance->show();
        }
        // Failed rows count as processed: 90 copied and 10 failed out of 400 fill a quarter of the
        // bar.
        if (PnlAvance->isVisible())
            MostrarAvance(pAvance.copied + pAvance.failed, pAvance.total, pAvance.elapsedMs);
        // Clicks on Cancel and requests to close are handled here, while the remote call is still
        // on the stack.
        Application().ProcessMessages();
    };
    *pInEstado = DCOMCnction->AppServer()
                     .CallWithProgress(QStringLiteral("Procesar"), {&pVaParametros, &lVaResultado, &lStMensaje}, lMostrar)
                     .toInt32();
    // The last report is the run's own account of how it ended.
    return lAvance;
}

// Puts together one sentence for the label and for the heading of the error report, then tells the
// outcome. The errors button comes on when the state is not 0, cancelled runs included.
void TFrmGnPmtab::InformarResultado(const RMethodProgress &pAvance, int32_t pInEstado, bool pBoCancelado, bool pBoEliminar,
                                    const Variant &pVaParametros)
{
    QString lStResultado =
        QStringLiteral("Último proceso: %1 registros copiados a %2").arg(Miles(pAvance.copied), pVaParametros[2].toString());
    if (pBoEliminar)
        lStResultado += QStringLiteral(", %1 eliminados de %2").arg(Miles(pAvance.deleted), pVaParametros[1].toString());
    lStResultado += QStringLiteral(", %1 con errores").arg(Miles(pAvance.failed));
    if (pBoCancelado)
        lStResultado += QStringLiteral(" (cancelado por el usuario)");
    LbResultado->setText(lStResultado + u'.');
    // Kept in the form until the next confirmed run, since BitBtnErroresClick may need it long
    // after the selection has been emptied.
    FStNotaRpt = (pBoCancelado ? QStringLiteral("Proceso cancelado por el usuario; los registros procesados quedaron "
                                                "confirmados. ")
                               : QString())
                 + lStResultado + u'.';

    const QString lStPie =
        QStringLiteral("\rTiempo Transcurrido: ") + pAvance.elapsed + QStringLiteral("\rVerifique por favor!!!...");
    // Tested before the cancel, so a run the server completed despite a late cancel is announced
    // as finished.
    if (pInEstado == 0) {
        Application().MessageBox(QStringLiteral("Proceso terminado exitosamente.") + lStPie, kTituloProceso,
                                 MB_OK | MB_ICONINFORMATION);
        PnlMensaje->hide();
    } else if (pBoCancelado) {
        // The operator's own choice: told, not raised as a failure.
        const QString lStCabeza = QStringLiteral("Proceso cancelado por el usuario.\rRegistros procesados: ")
                                  + Miles(pAvance.copied)
                                  + (pAvance.total >= 0 ? QStringLiteral(" de ") + Miles(pAvance.total) : QString());
        Application().MessageBox(lStCabeza + lStPie, kTituloProceso, MB_OK | MB_ICONINFORMATION);
        PnlMensaje->hide();
        BitBtnErrores->setEnabled(true);
    } else {
        Application().MessageBox(QStringLiteral("Proceso terminado con errores.") + lStPie, kTituloProceso, MB_OK | MB_ICONERROR);
        PnlMensaje->hide();
        BitBtnErrores->setEnabled(true);
    }
}

void TFrmGnPmtab::closeEvent(QCloseEvent *event)
{
    if (!FBoEjecutando) {
        TFrmFormaProcesos::closeEvent(event);
        return;
    }
    // The run's call is still on the stack: the form cannot go now. The
    // operator chooses between stopping the run (the form closes once the
    // server has stopped it) and letting it finish.
    event->ignore();
    // The question below processes messages, so a second close request can arrive while it is open
    // or after it was answered with Yes. Neither may ask again.
    if (FBoPreguntandoCierre || FBoCerrarAlTerminar)
        return;
    FBoPreguntandoCierre = true;
    const int lInRespuesta = Application().MessageBox(
        QStringLiteral("El proceso se está ejecutando en el servidor.\r\r¿Desea cancelar la ejecución y cerrar el "
                       "proceso?\r\rSí: se cancela la ejecución y el proceso se cierra en cuanto el servidor la "
                       "detenga; los registros ya procesados quedan confirmados.\rNo: la forma sigue abierta hasta "
                       "que la ejecución termine."),
        kTituloProceso, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    FBoPreguntandoCierre = false;
    // Checked again after the answer, because the closing set up below is carried out by the end
    // of a run.
    if (lInRespuesta != IDYES || !FBoEjecutando)
        return;
    // Raised before the cancel and read by lVolverAlInicio in BitBtnAceptaClick. If a cancel had
    // already been asked for, the call below does nothing and this flag alone brings the closing.
    FBoCerrarAlTerminar = true;
    BitBtnCancelarClick(this);
}

void TFrmGnPmtab::showEvent(QShowEvent *event)
{
    TFrmFormaProcesos::showEvent(event);
    // The process opens where its order begins, at the origin table, not on
    // whatever the host had in focus.
    if (!isAncestorOf(QApplication::focusWidget()) && EdtTabOrig->isEnabled())
        EdtTabOrig->setFocus(Qt::OtherFocusReason);
}

QString TFrmGnPmtab::RutaAyuda()
{
    return QStringLiteral("ayuda/gestion/VGnPmtab.htm");
}

void TFrmGnPmtab::BitBtnAyudaClick(QObject *)
{
    VInfoAyuda->AbrirRuta(RutaAyuda());
}

void TFrmGnPmtab::MostrarAvance(int64_t pInProcesados, int64_t pInTotal, int64_t pInMilisegundos)
{
    // A total above zero gives a bar in thousandths: 2500 of 10000 sets 250. Otherwise the range 0
    // to 0 makes Qt show a busy bar without a percentage.
    if (pInTotal > 0) {
        PrbAvance->setRange(0, 1000);
        // The cap covers a processed count that exceeds the announced total.
        PrbAvance->setValue(int(std::min<int64_t>(1000, pInProcesados * 1000 / pInTotal)));
    } else {
        PrbAvance->setRange(0, 0);
    }
    QString lStTexto = Miles(pInProcesados);
    // A negative total means it is not known and is left out; zero is a real total and is shown.
    if (pInTotal >= 0)
        lStTexto += QStringLiteral(" de ") + Miles(pInTotal);
    lStTexto += QStringLiteral(" registros");
    // Both must be above zero: the time is a divisor here, and the speed is a divisor in the
    // estimate below.
    if (pInMilisegundos > 0 && pInProcesados > 0) {
        const double lPorSegundo = double(pInProcesados) * 1000.0 / double(pInMilisegundos);
        lStTexto += QStringLiteral(" · ") + Miles(int64_t(lPorSegundo)) + QStringLiteral(" reg/s");
        if (pInTotal > pInProcesados) {
            // The half rounds to the nearest second. With 2500 of 10000 done in 5000 ms the speed
            // is 500 per second, so 7500 rows take 15 seconds, shown as 0:15; 95 seconds read
            // 1:35.
            const int64_t lInFalta = int64_t(double(pInTotal - pInProcesados) / lPorSegundo + 0.5);
            lStTexto += QStringLiteral(" · faltan ")
                        + QStringLiteral("%1:%2").arg(lInFalta / 60).arg(lInFalta % 60, 2, 10, QLatin1Char('0'));
        }
    }
    if (FBoCancelado)
        lStTexto = QStringLiteral("Cancelando después del bloque en curso... ") + lStTexto;
    LbAvance->setText(lStTexto);
}

// Also called by closeEvent. A call outside a run, or a second one during it, has no effect.
void TFrmGnPmtab::BitBtnCancelarClick(QObject *)
{
    if (!FBoEjecutando || FBoCancelado)
        return;
    FBoCancelado = true;
    BitBtnCancelar->setEnabled(false);
    // Zero means the server had nothing running to stop yet. The request is then left pending, and
    // the next progress report in EjecutarProceso repeats it.
    FBoCancelPendiente = DCOMCnction->AppServer().CancelRunning() == 0;
}

void TFrmGnPmtab::BitBtnErroresClick(QObject *)
{
    TDtmGnLibre &lLibreria = moduloLibreria();
    // GenerarRptError and the report's value requests read these fields from the library module,
    // so they must be filled before the call. The module is shared, so values from another process
    // may still be in them.
    lLibreria.gStCodProg = gStNombProg;
    lLibreria.gStCodUsua = gStCodiUsua;
    lLibreria.gStTituloRpt = kTituloProceso;
    lLibreria.gStRptDefinicion = QStringLiteral("Inconsistencias de Proceso Mantenimiento de Tablas");
    lLibreria.gMpTitulosRpt = FMpTitulos;
    lLibreria.gStNotaRpt = FStNotaRpt;
    lLibreria.GenerarRptError(gInSessionID, QryGnEmpre, false);
}

void TFrmGnPmtab::FormClose(QObject *Sender, TCloseAction &Action)
{
    // The log lasts as long as the form: its rows are cleared before the inherited closing, so the
    // error report has to be read before then.
    moduloLibreria().LimpiarLogErrores(DCOMCnction, empresaActual(), gInSessionID, gStCodiUsua, gStNombProg);
    TFrmFormaProcesos::FormClose(Sender, Action);
}
