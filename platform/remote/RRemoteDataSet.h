#pragma once
// The client dataset bound to a provider of the application server by name.
// Opening it sends the provider name, the command text and the parameters
// through its remote server and fills it with the rows the server streams
// back; from then on it is an in-memory dataset like any other (fields,
// locate, filter, record count). Changes made to it are kept in a change log
// until ApplyUpdates writes them through the same provider. It knows nothing
// of the rows' meaning: a dataset that fills columns of its own before a
// change is logged overrides InternalPost and calls this one's.

#include "RProvider.h"

#include "platform/core/Exceptions.h"
#include "platform/data/ClientDataSet.h"

#include <QPointer>
#include <functional>
#include <vector>

namespace platform {

class RRemoteConnection;

// What a reconcile handler decides for a change the server refused:
// raSkip keeps the change in the log and goes on with the next one; raAbort
// stops and raises the server's message; raRefresh drops every pending
// change and reads the rows again from the provider.
enum class TReconcileAction { raSkip, raAbort, raRefresh };
using enum TReconcileAction;

class RRemoteDataSet;
using TReconcileErrorEvent =
    std::function<void(RRemoteDataSet *dataSet, const EDatabaseError &e, TUpdateKind updateKind, TReconcileAction &action)>;

class RRemoteDataSet : public TClientDataSet {
    Q_OBJECT
public:
    explicit RRemoteDataSet(QObject *owner = nullptr);
    ~RRemoteDataSet() override;

    QString ProviderName() const { return providerName_; }
    void SetProviderName(const QString &name);
    // The connection the provider is reached through. Without one the
    // provider is an RProvider of the same owner with that name.
    RRemoteConnection *RemoteServer() const { return remoteServer_; }
    void SetRemoteServer(RRemoteConnection *connection);
    // A local provider given directly (takes the place of the owner lookup).
    RProvider *Provider() const { return provider_; }
    void SetProvider(RProvider *provider);
    // The statement sent to the provider, for providers that run one.
    QString CommandText() const { return commandText_; }
    void SetCommandText(const QString &text);

    // Rows per chunk asked of the server (0: the server's setting) and the
    // most rows fetched (0: all; MoreRows tells whether any were left behind).
    int PacketRecords() const { return packetRecords_; }
    void SetPacketRecords(int rows) { packetRecords_ = rows < 0 ? 0 : rows; }
    int64_t MaxRecords() const { return maxRecords_; }
    void SetMaxRecords(int64_t rows) { maxRecords_ = rows < 0 ? 0 : rows; }
    bool MoreRows() const { return moreRows_; }

    // Reads the rows again from the provider, keeping the current record
    // number where it can; refused while changes are pending.
    void Refresh() override;

    // Asks the provider for its field definitions only (no rows travel).
    void FetchFieldDefs();

    // Pending changes: posted inserts, changes and deletes, in order.
    int ChangeCount() const { return static_cast<int>(changes_.size()); }
    // Writes the pending changes, all or none, and returns how many were
    // refused. Each refused change goes to OnReconcileError (without one,
    // raAbort). With maxErrors >= 0 and more refusals than that, the server's
    // first message is raised; -1 never raises for the count alone.
    int ApplyUpdates(int maxErrors = 0);
    // Drops the pending changes and reads the rows again.
    void CancelUpdates();
    // The standard handling of a refused change: abort with the message.
    static void RivoReconcileError(TDataSet *dataSet, const EDatabaseError &e, TUpdateKind updateKind, TReconcileAction &action);

    TReconcileErrorEvent OnReconcileError;

protected:
    void fetchData(TDataPacket &packet) override;
    void InternalPost(TRecord &record, const TRecord *original, bool inserting) override;
    void InternalDelete(const TRecord &record) override;
    void InternalClose() override;

private:
    void fetchRemote(TDataPacket &packet, bool metadataOnly);
    RProvider *localProvider() const;
    TRecord dataPart(const TRecord &record) const;

    QString providerName_;
    QPointer<RRemoteConnection> remoteServer_;
    QPointer<RProvider> provider_;
    QString commandText_;
    int packetRecords_ = 0;
    int64_t maxRecords_ = 0;
    bool moreRows_ = false;
    std::vector<RDelta> changes_;
};

} // namespace platform
