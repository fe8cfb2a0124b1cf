#pragma once
// The bounded queue of logins and their own workers.

#include <QHash>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vgn::server {

// Logins are served apart from every other call: they arrive through the
// callback API, so a flood of them never takes one of the threads that
// serve the other calls, and wait in a bounded queue for a few workers of
// their own (as many as password hashes may run at once). A login that
// finds the queue full, or its address's share of it taken, is refused at
// once.
class LoginQueue {
public:
    LoginQueue(int workers, int maxInFlight, int maxPerAddress);
    ~LoginQueue(); // runs what is queued, then stops
    LoginQueue(const LoginQueue &) = delete;
    LoginQueue &operator=(const LoginQueue &) = delete;
    // False, with nothing queued, when there is no room.
    bool submit(const QString &address, std::function<void()> job);

private:
    void work();
    const int maxInFlight_, maxPerAddress_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::pair<QString, std::function<void()>>> jobs_;
    std::unordered_map<QString, int> perAddress_; // queued or running
    int inFlight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace vgn::server
