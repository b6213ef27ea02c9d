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
    return session.m_initEvent.IsSet();
}

std::optional<SocketState> CurrentSessionState(SessionConnect& session)
{
    try {
        auto socket = session.EnsureConnected(false);
        return socket ? socket->GetState() : StateNone;
    } catch (const SessionException&) {
        return std::nullopt;
    }
}

void SubscribeSessionState(SessionConnect& session, WindowHandle window, std::uint32_t message)
{
    session.m_stateSubscribers.Subscribe({window, message, 0, 0});
}

void UnsubscribeSessionState(SessionConnect& session, WindowHandle window, std::uint32_t message)
{
    session.m_stateSubscribers.Unsubscribe(window, message);
}

}  // namespace qrv
