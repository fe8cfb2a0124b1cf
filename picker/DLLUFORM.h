#pragma once
// The field picker: a modal list of the rows of a picker button's statement,
// run on the application server, where the user searches, narrows the rows by
// example and accepts one; the accepted row's values go back to the button,
// one per requested column, in the order the button asks for them.
//
// One dialog serves every picker of the plug-in: the load function creates it
// (Captura) and every call of CapturarValores reuses it.

#include "platform/data/DataSet.h"
#include "host/RClientDataSet.h"
#include "host/RDCOMConnection.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TVNavegador;
class TVPField;
class TVSDBQbe;
class TVelmoDBgrid;
class TVsCmbCodigo;
class TVInfoAyuda;

namespace Ui {
class TCaptura;
}

class TCaptura : public QDialog {
    Q_OBJECT
public:
    explicit TCaptura(QWidget *AOwner = nullptr);
    ~TCaptura() override;

    // Components, by their names in the form resource.
    QLabel *Label3;
    TVsCmbCodigo *CmbCampos;
    QLabel *Label4;
    QLineEdit *edtBusqueda;
    QLabel *Label5;
    QLineEdit *edtValor;
    QToolButton *SpeedButton1;
    TVelmoDBgrid *DBGrid1;
    TVNavegador *VNavegador1;
    platform::TDataSource *Datos1;
    RClientDataSet *CdsTmp;
    QPushButton *BitBtnAceptar;
    QPushButton *BitBtn2;
    TVSDBQbe *VSDBQbe1;
    QPushButton *BitBtn3;
    QFrame *sistemas;
    QLabel *ImgVelmo;
    QLabel *LblVersion;
    QLabel *LblNmVersion;
    // Opens the help of the list (Ayuda, F1).
    TVInfoAyuda *VInfoAyuda;

    // The help page of the list the caller opens, relative to the help
    // folder (a "#key" may name its place); empty: the page of the session's
    // process, "ayuda/gestion/<gStNombProg>.htm".
    QString RutaAyuda;

    // Event handlers.
    void FormShow();
    void CdsTmpAfterOpen(platform::TDataSet *DataSet);
    void Datos1DataChange(platform::TDataSource *Sender, platform::TField *Field);
    void BitBtnAceptarClick();
    void DBGrid1DblClick();
    void CmbCamposClick();
    void edtBusquedaKeyPress();
    void edtBusquedaChange();
    void SpeedButton1Click();
    void BitBtn3Click();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend bool CapturarValores(TVPField *VPField);

    // The values of the current row for FVariables, as the accept button and
    // a double click gather them.
    void AceptarFila();

    std::unique_ptr<Ui::TCaptura> ui;
    bool FBoAbrir = true;
    std::unique_ptr<QStringList> FValores;
    std::unique_ptr<QStringList> FVariables;
};

// The dialog of the plug-in; set by whoever creates it (the load function),
// cleared when it is freed.
extern TCaptura *Captura;

// Runs the picker dialog for the button: true when the user accepted a row
// (Aceptar, Enter or a double click on a row), false when the dialog was left
// otherwise. An accepted row replaces the button's Valores with its values,
// one per line of Variables; a dialog left without accepting leaves Valores
// as it was. The button's Tag 0 lists every row at once; any other Tag opens
// the criteria window first. Without a dialog one is created, owned by the
// application object. An error while the statement first runs (the server
// refuses it, say) is raised before the dialog shows.
bool CapturarValores(TVPField *VPField);
