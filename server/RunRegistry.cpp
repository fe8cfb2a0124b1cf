/*
 * Keeps one stop flag for each run in progress under its session number: entering adds it,
 * dropping the entry erases it, and cancel sets the flags of one session, all under one mutex.
 */
#include "server/RunRegistry.h"

namespace vgn::server {

RunRegistry::Entry::Entry(RunRegistry &registry, int64_t session)
    : registry_(registry), stop_(std::make_shared<std::atomic<bool>>(false))
{
    std::lock_guard<std::mutex> g(registry_.mu_);
    at_ = registry_.runs_.emplace(session, stop_);
}

RunRegistry::Entry::~Entry()
{
    std::lock_guard<std::mutex> g(registry_.mu_);
    // Erases by iterator, so other runs of the same session keep theirs.
    registry_.runs_.erase(at_);
}

std::unique_ptr<RunRegistry::Entry> RunRegistry::enter(int64_t session)
{
    return std::unique_ptr<Entry>(new Entry(*this, session));
}

int RunRegistry::cancel(int64_t session)
{
    int n = 0;
    std::lock_guard<std::mutex> g(mu_);
    for (auto [it, end] = runs_.equal_range(session); it != end; ++it, ++n)
        it->second->store(true);
    return n;
}

int RunRegistry::running(int64_t session) const
{
    std::lock_guard<std::mutex> g(mu_);
    return int(runs_.count(session));
}

} // namespace vgn::server
