/*
 * Caps the calls in flight per user and per session. enter() counts a call in both maps under one
 * mutex and hands back a Slot, whose end or overwriting calls leave() to return both places. A
 * Slot keeps a bare pointer to its gate, so the gate must outlive it.
 */
#include "server/CallGate.h"

#include "server/Log.h"
#include "server/ServerError.h"

namespace vgn::server {

using grpc::StatusCode;

CallGate::Slot &CallGate::Slot::operator=(Slot &&o) noexcept
{
    if (this != &o) {
        // The place held so far goes back first, while user_ and session_ still name it.
        if (gate_)
            gate_->leave(user_, session_);
        gate_ = std::exchange(o.gate_, nullptr);
        user_ = std::move(o.user_);
        session_ = o.session_;
    }
    return *this;
}

CallGate::Slot::~Slot()
{
    if (gate_)
        gate_->leave(user_, session_);
}

CallGate::Slot CallGate::enter(const SessionInfo &session)
{
    // "ana" and "ANA" share one count.
    const QString user = session.userCode.toUpper();
    std::lock_guard lock(mu_);
    int &u = users_[user];
    int &s = sessions_[session.sessionId];
    if (u >= perUser_ || s >= perSession_) {
        // Settled before the erase below, which leaves u dangling.
        const bool byUser = u >= perUser_;
        // A zero is an entry the lookup above just made; a refused call gets no Slot that would
        // later erase it.
        if (u == 0)
            users_.erase(user);
        if (s == 0)
            sessions_.erase(session.sessionId);
        logWarning("calls.refused", {{"user", user},
                                     {"session", QString::number(session.sessionId)},
                                     {"limit", byUser ? QStringLiteral("user") : QStringLiteral("session")}});
        throw ServerError(StatusCode::RESOURCE_EXHAUSTED,
                          byUser ? QStringLiteral("El usuario %1 tiene demasiadas llamadas en curso en el servidor (a lo sumo "
                                                  "%2); espere a que terminen e intente de nuevo.")
                                       .arg(user)
                                       .arg(perUser_)
                                 : QStringLiteral("La sesión tiene demasiadas llamadas en curso en el servidor (a lo sumo %1); "
                                                  "espere a que terminen e intente de nuevo.")
                                       .arg(perSession_));
    }
    ++u;
    ++s;
    Slot slot;
    slot.gate_ = this;
    slot.user_ = user;
    slot.session_ = session.sessionId;
    return slot;
}

void CallGate::leave(const QString &user, int32_t session)
{
    std::lock_guard lock(mu_);
    // The last call out takes the count from 1 to 0 and drops the entry, so idle users take no
    // room.
    if (auto it = users_.find(user); it != users_.end() && --it->second <= 0)
        users_.erase(it);
    if (auto it = sessions_.find(session); it != sessions_.end() && --it->second <= 0)
        sessions_.erase(it);
}

} // namespace vgn::server
