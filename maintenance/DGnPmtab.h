#pragma once
// TDtmGnPmtab: the datasets of the table-maintenance process and the state of
// its query-by-example selection. For a chosen definition it rebuilds the QBE
// dataset from the origin table's columns, titled from GN_DMTAB; when the QBE
// button opens that dataset with the user's criteria it keeps the statement,
// has the server count its rows and shows the count on the process form.

#include "platform/data/DataSet.h"
#include "host/RClientDataSet.h"
#include "host/RDCOMConnection.h"

#include <QObject>
#include <QString>

#include <cstdint>

class TDtmGnPmtab : public QObject {
    Q_OBJECT
public:
    explicit TDtmGnPmtab(QObject *owner = nullptr);
    ~TDtmGnPmtab() override;

    RClientDataSet *QryGnPmtab = nullptr;
    RClientDataSet *QryGnEmpre = nullptr;
    RClientDataSet *QryGnDmtab = nullptr;
    RClientDataSet *QryCampos = nullptr;
    RClientDataSet *QryQbe = nullptr;
    platform::TDataSource *DtsQbe = nullptr;
    RClientDataSet *QryGnMntab = nullptr;

    // Statement of QryQbe at its latest opening (with the user's criteria
    // after a QBE search); emptied when a definition is picked.
    QString gStSentenciaQuery;
    // Statement of QryQbe when the QBE button was clicked.
    QString gStQBEIni;
    // From a click on the QBE button until the next pick: only then does
    // opening QryQbe count rows.
    bool gBoConsultarQBE = false;
    bool gBoCambiarQBE = false;
    // Rows gStSentenciaQuery selects, as the server counted them.
    int32_t gInCount = 0;

    // The remote server of every dataset of the module: the process form's
    // connection, once the form exists.
    void AsignarServidorRemoto(RDCOMConnection *pDcomCnction);

    // Rebuilds QryQbe for a definition; pBoEmpresa tells whether the origin
    // table has a COD_EMPR column. Never raises: what was built before a
    // failure stays.
    void ReiniciarQBE(const QString &pStTabOrig, const QString &pStTabDest, bool &pBoEmpresa);

    void QryQbeBeforeOpen(platform::TDataSet *DataSet);
    void QryQbeAfterOpen(platform::TDataSet *DataSet);
    void QryQbeAfterClose(platform::TDataSet *DataSet);
    void QryQbeReconcileError(RClientDataSet *DataSet, const platform::EDatabaseError &E, platform::TUpdateKind UpdateKind,
                              platform::TReconcileAction &Action);

private:
    RClientDataSet *crearDataset(const QString &pStNombre, const QString &pStProveedor);
};

// The module of the loaded plug-in.
extern TDtmGnPmtab *DtmGnPmtab;
