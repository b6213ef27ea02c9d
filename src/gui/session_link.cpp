/*
 * Thin wrappers that forward each request from the windows to SessionConnect. They cover starting
 * a service, testing its initialisation event without waiting, reading the socket state, and
 * adding or removing a window and message pair among its state subscribers.
 */
#include "gui/session_link.h"

#include "session/session_connect.h"

namespace qrv {

std::shared_ptr<SessionConnect> StartIdentitySession(std::shared_ptr<SessionConfiguration> config,
                                                     const ServerAddress& server)
{
    return std::make_shared<SessionConnect>(std::move(config), server);
}

bool SessionInitialised(SessionConnect& session)
{
    return session.InitEvent().IsSet();
}

std::optional<SocketState> CurrentSessionState(SessionConnect& session)
{
    // A SessionException from CurrentState becomes an empty optional, so callers test for a value
    // instead of catching.
    try {
        return static_cast<SocketState>(session.CurrentState());
    } catch (const SessionException&) {
        return std::nullopt;
    }
}

void SubscribeSessionState(SessionConnect& session, WindowHandle window, std::uint32_t message)
{
    session.StateSubscribers().Subscribe({window, message, 0, 0});
}

void UnsubscribeSessionState(SessionConnect& session, WindowHandle window, std::uint32_t message)
{
    session.StateSubscribers().Unsubscribe(window, message);
}

}  // namespace qrv
