#pragma once
// The in-memory dataset: rows live in the dataset itself, in the order they
// were appended, and come and go as data packets (TDataPacket, or its XML).

#include "DataPacket.h"
#include "DataSet.h"
#include "Params.h"

namespace platform {

class TClientDataSet : public TDataSet {
    Q_OBJECT
public:
    explicit TClientDataSet(QObject *owner = nullptr);

    // Opens an empty dataset on FieldDefs, or on the persistent fields when
    // there are no definitions.
    void CreateDataSet();
    // Removes every row; the dataset must be open.
    void EmptyDataSet();

    // The whole content as a packet, and back. Loading replaces definitions
    // and rows and leaves the dataset open on the first row; a packet that
    // does not fit the persistent fields raises and changes nothing.
    TDataPacket Data() const;
    void SetData(const TDataPacket &packet);
    // Adds the rows of a packet with the same fields (a further chunk).
    void AppendData(const TDataPacket &packet);
    QString XMLData() const { return DataPacketToXml(Data()); }
    void SetXMLData(const QString &xml) { SetData(DataPacketFromXml(xml)); }
    void LoadFromFile(const QString &fileName); // EInOutError when unreadable
    void SaveToFile(const QString &fileName) const;
    // Keeps the rows as they are: memory is where they live.
    void Refresh() override;

    // Parameters for whoever fills the dataset (a provider).
    TParams &Params() { return params_; }
    TParam *ParamByName(const QString &name) { return params_.ParamByName(name); }

protected:
    void InternalOpen(std::vector<TRecord> &records) override;
    void InternalClose() override;
    // A fresh open with no data: the subclass's chance to fetch; the base
    // refuses, since an in-memory dataset has nowhere to read from.
    virtual void fetchData(TDataPacket &packet);

private:
    TParams params_;
    bool loading_ = false;
    TDataPacket pending_;
};

} // namespace platform
