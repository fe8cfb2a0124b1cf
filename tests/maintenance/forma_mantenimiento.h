#pragma once
// The maintenance process opened as the host opens it, against an
// application server of the test's own on SQLite or on the PostgreSQL
// cluster: the session parameters, the modules in the order the load creates
// them, the form shown. Modal dialogs go to responder(), message boxes to
// caja(); both are the suites' own.

#include "maintenance/DGnPmtab.h"
#include "maintenance/UGnPmtab.h"

#include "library/UGnLibre.h"
#include "picker/DLLUFORM.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "server/Db.h"

#include "backends.h"
#include "process_session.h"
#include "server_fixture.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vgn::test {

class FormaMantenimientoTest : public BackendTest<> {
protected:
    void SetUp() override
    {
        baseDatos_ = std::make_unique<TestDatabase>(postgres());
        server_ = std::make_unique<TestServer>(baseDatos_->url(), ajusteServidor_);
        db_ = std::make_unique<vgn::server::Database>(vgn::server::DbUrl::parse(baseDatos_->url(), nullptr), 30000);

        setProcessSession(server_->address(), QString::fromLatin1(kDemoPassword), QStringLiteral("1"));

        responder_.emplace([this](QDialog &d) { responder(d); });
        antesDeCrearLosModulos();
        platform::setMessageBoxResponder([this](const platform::MessageBoxCall &c) { return caja(c); });
        DtmGnLibre = platform::Application().CreateForm<TDtmGnLibre>();
        DtmGnPmtab = platform::Application().CreateForm<TDtmGnPmtab>();
        FrmGnPmtab = platform::Application().CreateForm<TFrmGnPmtab>();
        Captura = platform::Application().CreateForm<TCaptura>();
        forma_ = FrmGnPmtab;
        forma_->show();
    }

    void TearDown() override
    {
        if (platform::Application().owns(FrmGnPmtab)) {
            FrmGnPmtab->close();
            platform::Application().Free(FrmGnPmtab);
        }
        platform::Application().Free(Captura);
        platform::Application().Free(DtmGnPmtab);
        platform::Application().Free(DtmGnLibre);
        platform::Application().FreeAll();
        responder_.reset();
        platform::setMessageBoxResponder({});
    }

    virtual void responder(QDialog &d) = 0;
    virtual void antesDeCrearLosModulos() {}
    // Keeps the box and answers it with its first button.
    virtual int caja(const platform::MessageBoxCall &c)
    {
        cajas_.push_back(c);
        return platform::messageBoxButtons(c.flags).front();
    }

    std::function<void(vgn::server::ServerConfig &)> ajusteServidor_; // before SetUp: the server's settings
    std::unique_ptr<TestDatabase> baseDatos_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<vgn::server::Database> db_;
    std::optional<platform::ScopedDialogResponder> responder_;
    std::vector<platform::MessageBoxCall> cajas_;
    TFrmGnPmtab *forma_ = nullptr;
};

} // namespace vgn::test
