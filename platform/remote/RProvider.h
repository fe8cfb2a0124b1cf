#pragma once
// A provider on the client side: hands the rows of a local dataset to a
// client dataset as a data packet and writes a client dataset's changes back
// into it. A client dataset without a remote server finds the provider of its
// ProviderName among the components of its own owner.

#include "platform/data/DataPacket.h"
#include "platform/data/DataSet.h"
#include "platform/data/Params.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

namespace platform {

enum class TUpdateKind { ukModify, ukInsert, ukDelete };
using enum TUpdateKind;

// One posted change of a client dataset, values in field-definition order.
struct RDelta {
    TUpdateKind Kind = ukModify;
    TRecord OldValues; // modify, delete
    TRecord NewValues; // modify, insert
};

struct RUpdateError {
    int DeltaIndex = 0;
    QString Message;
};

class RProvider : public QObject {
    Q_OBJECT
public:
    explicit RProvider(QObject *owner = nullptr);

    QString Name() const { return objectName(); }
    void SetName(const QString &name) { setObjectName(name); }
    TDataSet *DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet *dataSet) { dataSet_ = dataSet; }

    // The rows of the dataset from its first, at most maxRows of them (0:
    // all). The dataset is (re)opened for the request: closed, given the
    // parameters by name (when it keeps parameters of its own; otherwise
    // BeforeGetRecords passes them on) and opened; an open in-memory dataset
    // is read as it stands. metadataOnly: the field definitions alone.
    TDataPacket GetData(const TParams &params, int64_t maxRows = 0, bool metadataOnly = false);
    // Writes the changes in order, all or none: after a refusal the changes
    // made before it are undone. Rows are found by their key fields, or by
    // every field when the definitions mark no key.
    std::vector<RUpdateError> ApplyUpdates(const TFieldDefs &fields, const std::vector<RDelta> &deltas);

    std::function<void(RProvider *, const TParams &)> BeforeGetRecords;

private:
    QPointer<TDataSet> dataSet_;
};

} // namespace platform
