#pragma once
// The base process form of the suite's plug-ins: the frame and its caption,
// the company selector with the user's companies, the button panel with the
// accept and QBE buttons, the connection to the application server with the
// user's session, and the company dataset with the selected company's row.
//
// Creation, closing and company selection run the virtual handlers
// FormCreate, FormClose and cmbEmpresaChange; a descendant overrides them and
// calls the inherited version itself, where its own steps require.
//
// A descendant brings its own form resource, which carries the base form's
// components under their names (PnlOkCancel, BitBtnAcepta, VSDBQbe1,
// cmbEmpresa, LbEmpresa) beside its own; it builds its other components and
// then runs FormCreate at the end of its constructor, since a handler a
// descendant overrides cannot run from the base constructor.

#include "host/TVNotas.h"
#include "host/TVSDBQbe.h"
#include "host/TVsCmbCodigo.h"
#include "host/RClientDataSet.h"
#include "host/RDCOMConnection.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace Ui {
class TFrmFormaProcesos;
}

// What a close handler decides for its form.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using enum TCloseAction;

class TFrmFormaProcesos : public QWidget {
    Q_OBJECT
public:
    // The base form alone, on its own resource; runs FormCreate.
    explicit TFrmFormaProcesos(QWidget *parent = nullptr);
    ~TFrmFormaProcesos() override;

    // Components of the resource.
    QFrame *PnlOkCancel = nullptr;
    QPushButton *BitBtnAcepta = nullptr;
    TVSDBQbe *VSDBQbe1 = nullptr;
    QLabel *LbEmpresa = nullptr;
    TVsCmbCodigo *cmbEmpresa = nullptr; // names shown, codes beside them
    // Components built with the form.
    RDCOMConnection *DCOMCnction = nullptr;
    TVNotas *NotasVelmo = nullptr;
    // The selected company's row (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR,
    // BMP_REPO) from the provider DtsPGnEmpre.
    RClientDataSet *QryGnEmpre = nullptr;

    // Connects and logs in with the session parameters (gStParSrv,
    // gStProtocolo, gStParUsu, gStParPas, gStParEmp), fills the session
    // variables of the login, lists the user's companies and selects the one
    // gStParEmp names (by code, or by name), or the first.
    virtual void FormCreate(QObject *Sender);
    // Selects the company of the selector on the server, stores its code in
    // the application object's tag and in gStCodiEmpr, and reads its row. A
    // company the server refuses puts the selector back on the previous one.
    virtual void cmbEmpresaChange(QObject *Sender);
    // Ends the session on the server.
    virtual void FormClose(QObject *Sender, TCloseAction &Action);

    // Sizes given by the host: width and height; height alone.
    void CambiarTamano(int32_t pInAncho, int32_t pInAlto);
    void CambiarAltura(int32_t pInAlto);

    // Code of the company the selector shows; -1 when it shows none.
    int32_t EmpresaSeleccionada() const;

protected:
    // A descendant's form resource, laid on the form before the base binds
    // its components by name.
    using TRecursoForma = std::function<void(QWidget *)>;
    TFrmFormaProcesos(QWidget *parent, const TRecursoForma &recurso);

    void closeEvent(QCloseEvent *event) override;

private:
    void construir();
    template <class T> T *componente(const char *name);
    void llenarEmpresas();

    std::unique_ptr<Ui::TFrmFormaProcesos> ui_;
    int32_t FInEmpresaActual = -1;
    // The close handler ran and let the form close: the session is over, and
    // a later close (the unload's, after the host's) has nothing to end.
    bool FBoCerrada = false;
};
