#include "picker/DLLUFORM.h"

#include "ui_DLLUFORM.h"

#include "host/TVInfoAyuda.h"
#include "host/TVNavegador.h"
#include "host/Ugnproce.h"
#include "host/TVPField.h"
#include "host/TVSDBQbe.h"
#include "host/TVelmoDBgrid.h"
#include "host/TVsCmbCodigo.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Formatting.h"
#include "platform/ui/Application.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>

using namespace platform;

TCaptura *Captura = nullptr;

namespace {

// Set when a double click on the grid accepted a row; the dialog then closes
// without an OK result.
bool gBoDobleClick = false;
// The Titulos of the button of the current call (not a copy).
const QStringList *gSlTitulos = nullptr;
// What the search box held before the latest key or value search; a new text
// that does not convert to the search column's type gives way to it.
QString gStUltimaBusqueda;

// The variant type a search text is converted to when the search column has
// no value to take it from (a Null, or no row at all).
VarType TipoDeCampo(TFieldType type)
{
    switch (type) {
    case ftSmallint:
        return VarType::SmallInt;
    case ftInteger:
    case ftWord:
        return VarType::Integer;
    case ftLargeint:
        return VarType::Int64;
    case ftFloat:
        return VarType::Double;
    case ftCurrency:
        return VarType::Currency;
    case ftDate:
    case ftTime:
    case ftDateTime:
        return VarType::Date;
    case ftBoolean:
        return VarType::Boolean;
    default:
        return VarType::UString;
    }
}

// The connection the picker reaches the server through; the texts of the
// form resource that the dialog cannot express in it.
void PrepararComponentes(TCaptura &f)
{
    f.CdsTmp->SetProviderName(QStringLiteral("DtsPTemporal"));
    f.CdsTmp->SetCompany(0);
    f.CdsTmp->SetRAuditFields(false);
    f.Datos1->SetDataSet(f.CdsTmp);

    f.DBGrid1->SetDataSource(f.Datos1);
    f.DBGrid1->SetOptions(dgAlwaysShowEditor | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs
                          | dgConfirmDelete | dgCancelOnExit);
    f.DBGrid1->SetColorFilaA(Qt::white);
    f.DBGrid1->SetColorFilaB(f.DBGrid1->palette().color(QPalette::ToolTipBase));
    f.DBGrid1->SetColorFoco(QGuiApplication::palette().color(QPalette::Highlight));
    // A list to read at a glance: every column and its title in view.
    f.DBGrid1->SetFitColumns(true);

    f.VNavegador1->SetDataSource(f.Datos1);
    f.VNavegador1->SetVisibleButtons(navigateButton(nbFirst) | navigateButton(nbPrior) | navigateButton(nbNext)
                                     | navigateButton(nbLast));
    f.VNavegador1->SetFlat(true);

    f.CmbCampos->SetDropDownCount(15);

    f.VSDBQbe1->SetPermiteFiltro(false);
    f.VSDBQbe1->SetRefrescar(true);
    f.VSDBQbe1->SetSQLUpperCase(true);
}

} // namespace

// The glyph and the logo live in the dialog's own resource file, linked
// into whatever library takes the dialog in.
static void CargarRecursos()
{
    Q_INIT_RESOURCE(DLLUFORM);
}

TCaptura::TCaptura(QWidget *AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), ui(new Ui::TCaptura)
{
    CargarRecursos();
    ui->setupUi(this);
    Label3 = ui->Label3;
    CmbCampos = ui->CmbCampos;
    Label4 = ui->Label4;
    edtBusqueda = ui->edtBusqueda;
    Label5 = ui->Label5;
    edtValor = ui->edtValor;
    SpeedButton1 = ui->SpeedButton1;
    DBGrid1 = ui->DBGrid1;
    VNavegador1 = ui->VNavegador1;
    BitBtnAceptar = ui->BitBtnAceptar;
    BitBtn2 = ui->BitBtn2;
    VSDBQbe1 = ui->VSDBQbe1;
    BitBtn3 = ui->BitBtn3;
    sistemas = ui->sistemas;
    ImgVelmo = ui->ImgVelmo;
    LblVersion = ui->LblVersion;
    LblNmVersion = ui->LblNmVersion;

    CdsTmp = new RClientDataSet(this);
    CdsTmp->SetName(QStringLiteral("CdsTmp"));
    Datos1 = new TDataSource(this);
    Datos1->setObjectName(QStringLiteral("Datos1"));
    PrepararComponentes(*this);

    FValores = std::make_unique<QStringList>();
    FVariables = std::make_unique<QStringList>();

    CdsTmp->AfterOpen = [this](TDataSet *ds) { CdsTmpAfterOpen(ds); };
    connectGuarded(Datos1, &TDataSource::DataChange, this, &TCaptura::Datos1DataChange);
    // The button's OK result closes the dialog as accepted even when
    // gathering the values stopped at an error.
    connect(BitBtnAceptar, &QPushButton::clicked, this, [this] {
        Application().guard([this] { BitBtnAceptarClick(); });
        accept();
    });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    DBGrid1->OnDblClick = [this](TDBGrid *) { DBGrid1DblClick(); };
    CmbCampos->OnClick = [this](QObject *) { CmbCamposClick(); };
    edtBusqueda->installEventFilter(this);
    connectGuarded(edtBusqueda, &QLineEdit::textChanged, this, &TCaptura::edtBusquedaChange);
    connectGuarded(SpeedButton1, &QToolButton::clicked, this, &TCaptura::SpeedButton1Click);

    VInfoAyuda = new TVInfoAyuda(this);
    VInfoAyuda->setObjectName(QStringLiteral("VInfoAyuda"));
    VInfoAyuda->hide();
    connectGuarded(BitBtn3, &QPushButton::clicked, this, &TCaptura::BitBtn3Click);
    auto *lAyuda = new QShortcut(QKeySequence::HelpContents, this);
    connectGuarded(lAyuda, &QShortcut::activated, this, &TCaptura::BitBtn3Click);
}

void TCaptura::BitBtn3Click()
{
    const QString lStRuta = RutaAyuda.trimmed().isEmpty()
                                ? QStringLiteral("ayuda/gestion/") + gStNombProg.trimmed() + QStringLiteral(".htm")
                                : RutaAyuda.trimmed();
    VInfoAyuda->AbrirRuta(lStRuta);
}

TCaptura::~TCaptura()
{
    FVariables.reset();
    FValores.reset();
    if (Captura == this)
        Captura = nullptr;
}

void TCaptura::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    if (QScreen *pantalla = screen())
        move(pantalla->availableGeometry().center() - rect().center());
    Application().guard([this] { FormShow(); });
}

bool TCaptura::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtBusqueda && event->type() == QEvent::KeyPress)
        Application().guard([this] { edtBusquedaKeyPress(); });
    return QDialog::eventFilter(watched, event);
}

void TCaptura::FormShow()
{
    VSDBQbe1->setFlat(false);
    const TDateTime hoy = Date();
    LblVersion->setText(QStringLiteral("Versión ") + FormatDateTime(QStringLiteral("YY"), hoy) + QStringLiteral(".0 ")
                        + FormatDateTime(QStringLiteral("yyyy"), hoy));

    if (FBoAbrir)
        VSDBQbe1->Vquery(QString());
    else
        VSDBQbe1->Click();

    CmbCampos->Limpiar();
    const QStringList titulos = gSlTitulos ? *gSlTitulos : QStringList();
    for (int i = 0; i < CdsTmp->FieldCount(); ++i) {
        const QString nombre = CdsTmp->Fields()[i]->FieldName();
        // A column beyond a short titles list shows its name.
        CmbCampos->Agregar(titulos.isEmpty() ? nombre : titulos.value(i, nombre), nombre);
    }
    CmbCampos->SetItemIndex(CmbCampos->count() > 0 ? 0 : -1);

    edtBusqueda->clear();
    edtValor->clear();
}

void TCaptura::CdsTmpAfterOpen(TDataSet *DataSet)
{
    const QStringList titulos = gSlTitulos ? *gSlTitulos : QStringList();
    if (!titulos.isEmpty() && titulos.size() != DataSet->FieldCount()) {
        for (int i = 0; i < DataSet->FieldCount(); ++i)
            DataSet->Fields()[i]->SetDisplayLabel(QString());
        Application().MessageBox(QStringLiteral("[Error en TITULOS][Falta definicion de titulos]"), Application().Title(), MB_OK);
    } else if (!titulos.isEmpty()) {
        for (int i = 0; i < DataSet->FieldCount(); ++i)
            DataSet->Fields()[i]->SetDisplayLabel(titulos[i]);
    }
    DBGrid1->LayoutColumns();
}

void TCaptura::Datos1DataChange(TDataSource *, TField *)
{
    BitBtnAceptar->setEnabled(CdsTmp->Active() && CdsTmp->RecordCount() > 0);
}

void TCaptura::AceptarFila()
{
    // A double click stopped by an error may have gathered part of the row;
    // the next accept starts over, so values never pile up out of order.
    FValores->clear();
    for (qsizetype i = 0; i < FVariables->size(); ++i) {
        const QString nombre = (*FVariables)[i].trimmed().toUpper();
        if (nombre.isEmpty()) {
            Application().MessageBox(QStringLiteral("[Error en VARIABLES][Linea (") + QString::number(i + 1)
                                         + QStringLiteral(") vacia ]"),
                                     Application().Title(), MB_OK);
            break;
        }
        (*FVariables)[i] = nombre;
        FValores->append(CdsTmp->FieldByName(nombre)->AsString());
    }
}

void TCaptura::BitBtnAceptarClick()
{
    AceptarFila();
}

void TCaptura::DBGrid1DblClick()
{
    if (!CdsTmp->Active() || CdsTmp->RecordCount() == 0)
        return;
    AceptarFila();
    done(QDialog::Rejected);
    gBoDobleClick = true;
}

void TCaptura::CmbCamposClick()
{
    edtBusqueda->clear();
    edtValor->clear();
}

void TCaptura::edtBusquedaKeyPress()
{
    gStUltimaBusqueda = edtBusqueda->text();
}

void TCaptura::edtBusquedaChange()
{
    const QString texto = edtBusqueda->text();
    if (texto.isEmpty())
        return;
    const QString columna = CmbCampos->Codigo();
    if (columna.isEmpty() || !CdsTmp->Active())
        return;
    TField *campo = CdsTmp->FieldByName(columna);
    const Variant actual = campo->Value();
    const VarType tipo = actual.isNull() || actual.isEmpty() ? TipoDeCampo(campo->DataType()) : actual.type();
    Variant clave;
    try {
        clave = Variant::ofType(tipo, Variant(texto));
    } catch (const EVariantError &) {
        edtBusqueda->setText(gStUltimaBusqueda);
        edtValor->clear();
        return;
    }
    CdsTmp->Locate(columna, Variant::arrayOf({clave}), loCaseInsensitive | loPartialKey);
}

void TCaptura::SpeedButton1Click()
{
    gStUltimaBusqueda = edtBusqueda->text();
    const QString valor = edtValor->text();
    // The same text again is still a search: the row may have moved since.
    if (valor == edtBusqueda->text())
        edtBusquedaChange();
    else
        edtBusqueda->setText(valor);
}

bool CapturarValores(TVPField *VPField)
{
    if (!VPField)
        throw Exception(QStringLiteral("CapturarValores: no se indicó el botón de selección"));
    if (!Captura)
        Captura = Application().CreateForm<TCaptura>();
    TCaptura &f = *Captura;

    f.FBoAbrir = VPField->Tag() == 0;
    bool Result = false;
    gBoDobleClick = false;
    f.FVariables->clear();
    f.FValores->clear();
    f.FVariables->append(VPField->Variables());
    f.setWindowTitle(VPField->Titulo());

    // Whatever ends the call, the result is closed and the button's titles
    // are no longer referred to.
    struct AlSalir {
        TCaptura &f;
        ~AlSalir()
        {
            f.CdsTmp->Close();
            gSlTitulos = nullptr;
        }
    } alSalir{f};

    f.CdsTmp->SetRemoteServer(VPField->ServidorRemoto());
    f.CdsTmp->SetCommandText(QString());
    QString texto;
    for (const QString &linea : VPField->Sentencia())
        texto += linea + QStringLiteral("\r\n");
    f.CdsTmp->SetCommandText(texto);
    f.VSDBQbe1->SetDataset(f.CdsTmp);
    gSlTitulos = &VPField->Titulos();

    bool tieneWhere = false;
    for (const QString &linea : VPField->Sentencia()) {
        if (linea.toUpper().contains(QStringLiteral("WHERE"))) {
            tieneWhere = true;
            break;
        }
    }
    f.VSDBQbe1->SetTag(tieneWhere ? 1 : 0);

    // The whole process takes this format from now on, not only the dialog.
    FormatSettings &regional = formatSettings();
    if (regional.ShortDateFormat.trimmed().isEmpty())
        regional.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
    f.VSDBQbe1->SetFormatoFecha(regional.ShortDateFormat);

    f.VSDBQbe1->SetConservarCriterios(true);
    f.VSDBQbe1->Inicializar(false);
    f.VSDBQbe1->Vquery(tieneWhere ? QStringLiteral(" AND 1=0") : QStringLiteral(" WHERE 1=0"));
    f.DBGrid1->setEnabled(true);

    const int resultado = Application().ShowModal(f);
    Result = resultado == QDialog::Accepted || gBoDobleClick;

    // Only an accepted row is handed back: a double click stopped by an error
    // and then left with Cancel must not change the button's values.
    if (Result && !f.FValores->isEmpty()) {
        VPField->Valores().clear();
        VPField->Valores().append(*f.FValores);
    }
    return Result;
}
