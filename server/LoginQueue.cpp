/*
 * Runs jobs on a fixed set of threads, with one mutex guarding the queue, the stop flag and both
 * counters. submit counts a job against the total and against its address before queueing it, and
 * work gives both places back once the job has returned, so running jobs take room as well as
 * waiting ones. The destructor sets the stop flag, wakes the workers and joins them.
 */
#include "server/LoginQueue.h"

#include <algorithm>

namespace vgn::server {

LoginQueue::LoginQueue(int workers, int maxInFlight, int maxPerAddress)
    : maxInFlight_(std::max(1, maxInFlight)), maxPerAddress_(std::max(1, maxPerAddress))
{
    for (int i = 0; i < std::clamp(workers, 1, 64); ++i)
        threads_.emplace_back([this] { work(); });
}

LoginQueue::~LoginQueue()
{
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

bool LoginQueue::submit(const QString &address, std::function<void()> job)
{
    {
        std::lock_guard lock(mu_);
        if (stopping_ || inFlight_ >= maxInFlight_)
            return false;
        int &mine = perAddress_[address];
        if (mine >= maxPerAddress_) {
            if (mine == 0)
                perAddress_.erase(address);
            return false;
        }
        ++mine;
        ++inFlight_;
        jobs_.emplace_back(address, std::move(job));
    }
    cv_.notify_one();
    return true;
}

void LoginQueue::work()
{
    for (;;) {
        std::pair<QString, std::function<void()>> next;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Empty here means stopping: while jobs remain, a stopping worker keeps taking them.
            if (jobs_.empty())
                return;
            next = std::move(jobs_.front());
            jobs_.pop_front();
        }
        next.second();
        std::lock_guard lock(mu_);
        --inFlight_;
        if (auto it = perAddress_.find(next.first); it != perAddress_.end() && --it->second <= 0)
            perAddress_.erase(it);
    }
}

} // namespace vgn::server
