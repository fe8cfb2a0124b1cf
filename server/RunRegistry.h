#pragma once
// The stop requests of the runs in progress on this server, by session. A
// run holds its entry for as long as it lasts, however it ends, so that a
// cancel never reaches a run that is gone and no entry outlives its run.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vgn::server {

class RunRegistry {
    using Entries = std::multimap<int64_t, std::shared_ptr<std::atomic<bool>>>;

public:
    class Entry {
    public:
        Entry(const Entry &) = delete;
        Entry &operator=(const Entry &) = delete;
        ~Entry();
        // True once a cancel reached the run.
        bool stopRequested() const { return stop_->load(); }
        // Shared with whatever polls the run's stop request.
        std::shared_ptr<std::atomic<bool>> flag() const { return stop_; }

    private:
        friend class RunRegistry;
        Entry(RunRegistry &registry, int64_t session);
        RunRegistry &registry_;
        std::shared_ptr<std::atomic<bool>> stop_;
        Entries::iterator at_;
    };

    // A run of `session` starts; it is in the registry until the entry goes.
    [[nodiscard]] std::unique_ptr<Entry> enter(int64_t session);
    // Asks every run of the session to stop; answers how many there were.
    int cancel(int64_t session);
    // Runs of the session in progress.
    int running(int64_t session) const;

private:
    mutable std::mutex mu_;
    Entries runs_;
};

} // namespace vgn::server
