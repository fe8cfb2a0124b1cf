#include "hostapp/HostWindow.h"

#include "platform/ui/Application.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

#include <utility>

namespace vgnhost {

namespace {

const QString kModule = QStringLiteral("GESTIÓN GENERAL");
const QString kProcess = QStringLiteral("Proceso Mantenimiento de Tablas");

} // namespace

HostWindow::HostWindow(HostSettings settings, QWidget *parent) : QMainWindow(parent), settings_(std::move(settings))
{
    setObjectName(QStringLiteral("HostWindow"));
    setWindowTitle(QStringLiteral("VelmO"));

    modules_ = new QTreeWidget;
    modules_->setObjectName(QStringLiteral("TreeModulos"));
    modules_->setHeaderLabel(QStringLiteral("Módulos"));
    auto *module = new QTreeWidgetItem(modules_, {kModule});
    processItem_ = new QTreeWidgetItem(module, {kProcess});
    module->setExpanded(true);
    modules_->setMinimumWidth(260);
    modules_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    area_ = new QWidget;
    area_->setObjectName(QStringLiteral("PnlProceso"));
    area_->setMinimumSize(686, 506);
    area_->setAutoFillBackground(true);

    auto *split = new QSplitter;
    split->addWidget(modules_);
    split->addWidget(area_);
    split->setStretchFactor(1, 1);
    setCentralWidget(split);

    host_ = new PluginHost(area_, this);
    // The plug-ins' help components read the folder from the application
    // object (the property their help links look for).
    qApp->setProperty("carpetaAyuda", settings_.helpFolder);

    openAction_ = new QAction(QStringLiteral("Abrir proceso"), this);
    closeAction_ = new QAction(QStringLiteral("Cerrar proceso"), this);
    closeAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    closeAction_->setShortcutContext(Qt::WindowShortcut);
    auto *quit = new QAction(QStringLiteral("Salir"), this);
    quit->setShortcut(QKeySequence::Quit);
    QMenu *menu = menuBar()->addMenu(QStringLiteral("&Procesos"));
    menu->addAction(openAction_);
    menu->addAction(closeAction_);
    menu->addSeparator();
    menu->addAction(quit);
    QToolBar *bar = addToolBar(QStringLiteral("Procesos"));
    bar->addAction(openAction_);
    bar->addAction(closeAction_);

    platform::connectGuarded(openAction_, &QAction::triggered, this, [this] { openProcess(); });
    platform::connectGuarded(closeAction_, &QAction::triggered, this, [this] { closeProcess(); });
    platform::connectGuarded(quit, &QAction::triggered, this, [this] { close(); });
    platform::connectGuarded(modules_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        if (item == processItem_ && !host_->isOpen())
            openProcess();
    });
    connect(host_, &PluginHost::closed, this, &HostWindow::updateActions);
    platform::connectGuarded(host_, &PluginHost::readyToClose, this, [this] {
        const PendingClose pending = std::exchange(pending_, PendingClose::None);
        if (pending == PendingClose::Window)
            close();
        else if (pending == PendingClose::Process)
            closeProcess();
    });

    statusBar()->showMessage(QStringLiteral("Servidor %1 · usuario %2")
                                 .arg(settings_.session.server, settings_.session.user.isEmpty() ? QStringLiteral("(sin usuario)")
                                                                                                 : settings_.session.user));
    updateActions();
}

HostWindow::~HostWindow()
{
    // Closes while area_ and the actions still exist; the base destructors delete the child
    // objects only after this body. The call goes through guard because an exception leaving a
    // destructor would end the program. After a normal window close this is a second call, so
    // PluginHost::close must accept having nothing open.
    platform::Application().guard([this] { host_->close(); });
}

bool HostWindow::completeLogin()
{
    SessionParameters &s = settings_.session;
    // A missing company does not bring up the dialog, as an empty one is allowed and stands for
    // the user's first company.
    if (!s.user.isEmpty() && !s.password.isEmpty())
        return true;
    // Lives on the stack and owns the fields through its layout, so their texts can still be read
    // after the dialog closes, until this function returns.
    QDialog login(this);
    login.setObjectName(QStringLiteral("LoginDialog"));
    login.setWindowTitle(QStringLiteral("Ingreso - ") + kProcess);
    auto *form = new QFormLayout(&login);
    auto *user = new QLineEdit(s.user);
    user->setObjectName(QStringLiteral("edtUsuario"));
    auto *password = new QLineEdit;
    password->setObjectName(QStringLiteral("edtClave"));
    password->setEchoMode(QLineEdit::Password);
    auto *company = new QLineEdit(s.company);
    company->setObjectName(QStringLiteral("edtEmpresa"));
    form->addRow(QStringLiteral("Servidor"), new QLabel(s.server));
    form->addRow(QStringLiteral("Usuario"), user);
    form->addRow(QStringLiteral("Clave"), password);
    form->addRow(QStringLiteral("Empresa"), company);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &login, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &login, &QDialog::reject);
    (s.user.isEmpty() ? user : password)->setFocus();
    if (platform::Application().ShowModal(login) != QDialog::Accepted)
        return false;
    // Blanks around the user are dropped, so " ana " counts as "ana" and blanks alone count as
    // empty. The password is taken exactly as typed, since a blank may belong to it.
    if (user->text().trimmed().isEmpty() || password->text().isEmpty()) {
        platform::Application().MessageBox(QStringLiteral("Escriba el usuario y la clave."), kProcess,
                                           platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    // The session changes only from here on: a cancelled or incomplete dialog leaves it as it was,
    // and the next attempt asks again.
    s.user = user->text().trimmed();
    s.company = company->text().trimmed();
    // Kept only for this run of the host, in memory.
    s.password = password->text();
    return true;
}

bool HostWindow::openProcess()
{
    if (host_->isOpen())
        return true;
    if (!completeLogin())
        return false;
    bool failed = false;
    try {
        showIdentity(host_->loadLibrary(settings_.pluginPath));
        host_->open(settings_.pluginPath, settings_.session, winId());
    } catch (...) {
        platform::Application().ShowException(std::current_exception());
        failed = true;
    }
    if (failed) {
        // A refused login must be asked again, not repeated: the password
        // is the one part of the session the operator may have mistyped.
        settings_.session.password.clear();
        // Only now that the plug-in's error object is gone may its code go.
        platform::Application().guard([this] { host_->close(); });
        updateActions();
        return false;
    }
    setWindowTitle(QStringLiteral("VelmO - %1 - %2").arg(kModule, kProcess));
    updateActions();
    return true;
}

bool HostWindow::closeProcess()
{
    // Nothing of the plug-in may be freed while one of its calls is still
    // running (a run waits on the server inside its own event loop).
    if (!host_->requestClose()) {
        pending_ = PendingClose::Process;
        return false;
    }
    pending_ = PendingClose::None;
    setWindowTitle(QStringLiteral("VelmO"));
    host_->close();
    updateActions();
    return true;
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    if (host_->isOpen() && !host_->requestClose()) {
        pending_ = PendingClose::Window;
        event->ignore();
        return;
    }
    platform::Application().guard([this] { closeProcess(); });
    QMainWindow::closeEvent(event);
}

void HostWindow::showIdentity(const ServerIdentity &identity)
{
    // The four values go into one arg() call, which fills all places in a single pass; a "%1"
    // inside a server name is therefore not replaced by a later value.
    statusBar()->showMessage(QStringLiteral("Servidor %1 · %2 %3 · usuario %4")
                                 .arg(settings_.session.server, identity.name, identity.guid, settings_.session.user));
}

void HostWindow::updateActions()
{
    // Exactly one of the two actions is enabled at a time. Nothing updates them by itself, so code
    // that opens or closes the process has to call this afterwards.
    const bool open = host_->isOpen();
    openAction_->setEnabled(!open);
    closeAction_->setEnabled(open);
}

} // namespace vgnhost
