#pragma once
// The suite's client dataset: a dataset bound to a provider of the
// application server that also fills what every table of the suite carries,
// the company of a new row (COD_EMPR) and, when asked, the audit columns
// ACT_USUA, ACT_HORA and ACT_ESTA of the rows posted to it.

#include "host/RDCOMConnection.h"

#include "platform/data/DataSet.h"
#include "platform/remote/RRemoteDataSet.h"

// The suite's name for the data source that links a dataset to its controls.
using RDataSource = platform::TDataSource;

class RClientDataSet : public platform::RRemoteDataSet {
    Q_OBJECT
public:
    explicit RClientDataSet(QObject *owner = nullptr);
    ~RClientDataSet() override;

    // 0: rows belong to the session's company. Otherwise the company a new
    // row gets in COD_EMPR when it has none.
    int16_t Company() const { return company_; }
    void SetCompany(int16_t company) { company_ = company; }
    // Fill the audit columns ACT_USUA, ACT_HORA and ACT_ESTA ("A" on insert,
    // "M" on change) of rows posted here; the server stamps them again when
    // it writes, so they are for showing the change before it is applied.
    bool RAuditFields() const { return auditFields_; }
    void SetRAuditFields(bool on) { auditFields_ = on; }

protected:
    void InternalPost(platform::TRecord &record, const platform::TRecord *original, bool inserting) override;

private:
    void stampRecord(platform::TRecord &record, bool inserting) const;

    int16_t company_ = 0;
    bool auditFields_ = false;
};
