#pragma once
// TFrmGnPmtab: the process form of table maintenance. The user picks a
// maintenance definition of the company, optionally asks for the origin rows
// to be deleted afterwards, selects origin rows by example (their count shows
// in the data group's caption) and runs the process on the application
// server; after a run with errors the errors button opens the report of the
// logged errors.

#include "host/TFrmFormaProcesos.h"
#include "host/TVInfoAyuda.h"
#include "host/TVPField.h"
#include "host/TVelmoDBgrid.h"
#include "platform/data/DataSet.h"
#include "platform/remote/RRemoteConnection.h"
#include "platform/ui/DBEdit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QMap>
#include <QToolButton>

#include <memory>

namespace Ui {
class TFrmGnPmtab;
}

// A check box whose caption wraps within its width.
class TChkAjustado : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class TFrmGnPmtab : public TFrmFormaProcesos {
    Q_OBJECT
public:
    explicit TFrmGnPmtab(QWidget *parent = nullptr);
    ~TFrmGnPmtab() override;

    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *LbTAB_DEST = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *EdtTabOrig = nullptr;
    QCheckBox *ChkEliOrig = nullptr;
    QLineEdit *EdtTabDest = nullptr;
    platform::TDBEdit *DBEdtTAB_DEST = nullptr;
    TVPField *VPFieldTabOrig = nullptr;
    QPlainTextEdit *MemoDesCrip = nullptr;
    QGroupBox *GrbDatos = nullptr;
    TVelmoDBgrid *VelmoDBgrid1 = nullptr;
    QFrame *PnlMensaje = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Label4 = nullptr;
    QPushButton *BitBtnErrores = nullptr;
    // Shown instead of the wait notice while a run that lasts reports its
    // progress.
    QFrame *PnlAvance = nullptr;
    QProgressBar *PrbAvance = nullptr;
    QLabel *LbAvance = nullptr;
    QPushButton *BitBtnCancelar = nullptr;
    // What the last run did, counted, until the next run starts.
    QLabel *LbResultado = nullptr;
    // The help page of the process (F1 as well).
    QToolButton *BitBtnAyuda = nullptr;
    TVInfoAyuda *VInfoAyuda = nullptr;
    platform::TDataSource *DataSource1 = nullptr;

    // Decimal text of the current company code, set by cmbEmpresaChange.
    QString gStCodEmpr;

    void FormCreate(QObject *Sender) override;
    void cmbEmpresaChange(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void VPFieldTabOrigClick(QObject *Sender);
    void VSDBQbe1Click(QObject *Sender);
    void BitBtnAceptaClick(QObject *Sender);
    void BitBtnErroresClick(QObject *Sender);
    void BitBtnCancelarClick(QObject *Sender);
    void BitBtnAyudaClick(QObject *Sender);

    // The help page of this process, relative to the help folder.
    static QString RutaAyuda();

signals:
    // A close refused while a run went on may be done now (the run stopped
    // after the operator chose to cancel it and close).
    void listoParaCerrar();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    TFrmGnPmtab(QWidget *parent, std::unique_ptr<Ui::TFrmGnPmtab> recurso);
    void ValidarSeleccion();
    // Back to the empty state: no definition, no selection, nothing to run.
    void VaciarSeleccion();
    void MostrarAvance(int64_t pInProcesados, int64_t pInTotal, int64_t pInMilisegundos);
    // Asks before a run that deletes origin rows; false when the operator
    // declines.
    bool ConfirmarEliminacion();
    // Runs "Procesar" on the server, showing its progress; answers the
    // run's last report (its final account) and its status.
    platform::RMethodProgress EjecutarProceso(platform::Variant &pVaParametros, int32_t *pInEstado);
    // The run's outcome to the operator: the result line, the report's note
    // and the closing message.
    void InformarResultado(const platform::RMethodProgress &pAvance, int32_t pInEstado, bool pBoCancelado, bool pBoEliminar,
                           const platform::Variant &pVaParametros);

    bool FBoEjecutando = false;
    bool FBoCancelado = false;
    bool FBoCancelPendiente = false;
    bool FBoPreguntandoCierre = false;
    bool FBoCerrarAlTerminar = false;

    std::unique_ptr<Ui::TFrmGnPmtab> ui_;
    QString gStArchivodeErrores;
    // For the error report of the last run: the titles of its origin's
    // columns and what it did.
    QMap<QString, QString> FMpTitulos;
    QString FStNotaRpt;
};

// The form of the loaded plug-in.
extern TFrmGnPmtab *FrmGnPmtab;
