// The desktop host with the real plug-in against a real application server
// (the vgnserver program, a child process on 127.0.0.1 with the demo data):
// what an operator does when closing the process and opening it again.
// This program links no generated protocol code of its own, so the plug-in
// is the only one that brings it into the process.
#include "hostapp/HostWindow.h"
#include "hostapp/PluginHost.h"

#include "platform/ui/Responder.h"

#include "test_support.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QThread>
#include <QTest>
#include <QDebug>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using namespace vgnhost;

const char *kPassword = "Demo.Host.2026";

bool libraryLoaded(const char *name)
{
    void *h = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

QStringList cheapHashing()
{
    return {"--pwhash-ops", "1", "--pwhash-mem", "8192", "--login-delay-ms", "100"};
}

class RealPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new vgn::test::TempDir;
        const QString db = QStringLiteral("sqlite:") + dir_->file(QStringLiteral("demo.db"));
        QProcess load;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VGN_SERVER_DEMO_PASSWORD"), QString::fromLatin1(kPassword));
        load.setProcessEnvironment(env);
        load.start(QStringLiteral(VGN_SERVER_PROGRAM), QStringList{"load-demo", "--database", db} + cheapHashing());
        ASSERT_TRUE(load.waitForFinished(120000));
        ASSERT_EQ(load.exitCode(), 0) << load.readAllStandardError().toStdString();

        server_ = new QProcess;
        const QString portFile = dir_->file(QStringLiteral("port"));
        server_->start(QStringLiteral(VGN_SERVER_PROGRAM),
                       QStringList{"run", "--database", db, "--listen", "127.0.0.1:0", "--port-file", portFile} + cheapHashing());
        ASSERT_TRUE(server_->waitForStarted(10000));
        for (int i = 0; i < 300 && port_ == 0; ++i) {
            QFile f(portFile);
            if (f.open(QIODevice::ReadOnly))
                port_ = f.readAll().trimmed().toInt();
            if (port_ == 0)
                QThread::msleep(50);
        }
        ASSERT_GT(port_, 0) << server_->readAllStandardError().toStdString();
    }
    static void TearDownTestSuite()
    {
        if (server_) {
            server_->terminate();
            if (!server_->waitForFinished(20000))
                server_->kill();
            delete server_;
            server_ = nullptr;
        }
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_GT(port_, 0);
        container.resize(700, 520);
        container.show();
    }

    static SessionParameters session()
    {
        SessionParameters s;
        s.server = QStringLiteral("127.0.0.1:%1").arg(port_);
        s.protocol = QStringLiteral("TCP");
        s.user = QStringLiteral("ADMIN");
        s.password = QString::fromLatin1(kPassword);
        s.version = QStringLiteral("1.0.0;25/12/2026");
        return s;
    }

    static inline vgn::test::TempDir *dir_ = nullptr;
    static inline QProcess *server_ = nullptr;
    static inline int port_ = 0;
    QWidget container;
};

TEST_F(RealPlugin, OpensAndClosesTwentyTimesInOneProcess)
{
    platform::ScopedMessageBoxCapture boxes;
    PluginHost host(&container);
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_THROW(host.open(QStringLiteral(VEVEDUZU_LIBRARY), session(), container.winId()));
        QWidget *form = host.embedded();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->objectName(), QStringLiteral("FrmGnPmtab"));
        // The base form logged in and selected a company: the company
        // selector shows one.
        auto *empresa = form->findChild<QWidget *>(QStringLiteral("cmbEmpresa"));
        ASSERT_NE(empresa, nullptr);
        EXPECT_TRUE(empresa->isEnabled());
        // Closing clears the session's log on the server and ends the session:
        // any error there is raised by close().
        ASSERT_NO_THROW(host.close());
        EXPECT_FALSE(libraryLoaded(VEVEDUZU_LIBRARY));
        // The contract's generated code stays once loaded, so that the next
        // load does not register it a second time.
        EXPECT_TRUE(libraryLoaded("libvgn_proto.so"));
    }
    for (const auto &c : boxes.calls())
        ADD_FAILURE() << "message shown: " << c.text.toStdString();
}

// The operator opens the process and goes through it with Tab: the focus
// enters the form at its first control and follows the form's order, the
// definition's controls first, the buttons after them.
TEST_F(RealPlugin, TabGoesThroughTheFormInItsOrder)
{
    platform::ScopedMessageBoxCapture boxes;
    HostSettings h;
    h.session = session();
    h.pluginPath = QStringLiteral(VEVEDUZU_LIBRARY);
    HostWindow window(h);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(window.openProcess());
    QWidget *form = window.pluginHost().embedded();
    ASSERT_NE(form, nullptr);
    QApplication::processEvents();
    auto name = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("(nada)"); };
    EXPECT_EQ(name(), QStringLiteral("EdtTabOrig"));
    // The buttons are disabled until there is something to run: Tab skips them.
    const QStringList expected{QStringLiteral("ChkEliOrig"),  QStringLiteral("EdtTabDest"),   QStringLiteral("VPFieldTabOrig"),
                               QStringLiteral("MemoDesCrip"), QStringLiteral("VelmoDBgrid1"), QStringLiteral("cmbEmpresa"),
                               QStringLiteral("BitBtnAyuda")};
    QStringList order;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        order << name();
    }
    EXPECT_EQ(order.join(u','), expected.join(u','));
    window.closeProcess();
    for (const auto &c : boxes.calls())
        ADD_FAILURE() << "message shown: " << c.text.toStdString();
}

} // namespace
