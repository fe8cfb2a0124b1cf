#pragma once
// The calls in flight of each user and each session.

#include "server/Auth.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <unordered_map>
#include <utility>

namespace vgn::server {

// Calls in flight by user and by session: one user (or one runaway
// session) cannot take every thread of the server from the others.
class CallGate {
public:
    CallGate(int perUser, int perSession) : perUser_(perUser), perSession_(perSession) {}
    class Slot {
    public:
        Slot() = default;
        Slot(Slot &&o) noexcept : gate_(std::exchange(o.gate_, nullptr)), user_(std::move(o.user_)), session_(o.session_) {}
        Slot &operator=(Slot &&o) noexcept;
        ~Slot();

    private:
        friend class CallGate;
        CallGate *gate_ = nullptr;
        QString user_;
        int32_t session_ = 0;
    };
    // Throws ServerError (RESOURCE_EXHAUSTED) when the user or the session
    // has its share of calls in flight.
    Slot enter(const SessionInfo &session);

private:
    void leave(const QString &user, int32_t session);
    const int perUser_, perSession_;
    std::mutex mu_;
    std::unordered_map<QString, int> users_;
    std::unordered_map<int32_t, int> sessions_;
};

} // namespace vgn::server
