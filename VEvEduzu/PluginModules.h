#pragma once
// The modules the load function creates, in creation order. Each module's
// unit keeps its own reference (DtmGnLibre, DtmGnPmtab, FrmGnPmtab, Captura);
// an entry creates the module through the application object, which owns it,
// and stores it there. The process form's entry also answers its window and
// takes the resize calls.

#include "platform/ui/Application.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

namespace VEvEduzu {

struct PluginModule {
    QString name;
    std::function<void()> create;
    std::function<bool()> exists; // still owned by the application object
    std::function<void()> release;
    // Process form only.
    std::function<QWidget *()> window;
    std::function<void(int32_t, int32_t)> resize;
    std::function<void(int32_t)> setHeight;
    bool isProcessForm() const { return bool(window); }
};

template <class T> PluginModule moduleOf(const QString &name, T *&reference)
{
    PluginModule m;
    m.name = name;
    m.create = [&reference] { reference = platform::Application().CreateForm<T>(); };
    m.exists = [&reference] { return platform::Application().owns(reference); };
    m.release = [&reference] { platform::Application().Free(reference); };
    return m;
}

// T is a widget with the base process form's CambiarTamano(int32_t, int32_t)
// and CambiarAltura(int32_t); closing it runs its close handler.
template <class T> PluginModule processFormOf(const QString &name, T *&reference)
{
    PluginModule m = moduleOf<T>(name, reference);
    m.window = [&reference]() -> QWidget * { return reference; };
    m.resize = [&reference](int32_t a, int32_t b) { reference->CambiarTamano(a, b); };
    m.setHeight = [&reference](int32_t h) { reference->CambiarAltura(h); };
    return m;
}

// The modules of this build (ModuleTable.cpp).
std::vector<PluginModule> builtInModules();

// Replaces the table the next load uses; a test drives the exports with
// modules of its own this way.
void setPluginModules(std::vector<PluginModule> modules);

} // namespace VEvEduzu
