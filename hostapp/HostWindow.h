#pragma once
// The host's main window: the suite's modules and their processes on the
// left, the open process on the right.

#include "hostapp/HostSettings.h"
#include "hostapp/PluginHost.h"

#include <QMainWindow>

class QAction;
class QTreeWidget;
class QTreeWidgetItem;

namespace vgnhost {

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit HostWindow(HostSettings settings, QWidget *parent = nullptr);
    ~HostWindow() override;

    // Asks for what the session still lacks (user, password), then opens the
    // process. Errors go to the error display; answers whether it opened.
    bool openProcess();
    // Asks the process first: one that is running may keep its form open,
    // or close it once the run has stopped (then the host closes it). Answers
    // whether the process is closed now.
    bool closeProcess();

    PluginHost &pluginHost() { return *host_; }
    QWidget *processArea() const { return area_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool completeLogin();
    void showIdentity(const ServerIdentity &identity);
    void updateActions();

    HostSettings settings_;
    QTreeWidget *modules_ = nullptr;
    QTreeWidgetItem *processItem_ = nullptr;
    QWidget *area_ = nullptr;
    QAction *openAction_ = nullptr;
    QAction *closeAction_ = nullptr;
    PluginHost *host_ = nullptr;
    // What the host was asked to close while the process refused.
    enum class PendingClose { None, Process, Window };
    PendingClose pending_ = PendingClose::None;
};

} // namespace vgnhost
