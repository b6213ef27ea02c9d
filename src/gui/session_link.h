#pragma once
// The few things the windows ask of the session service, in one place, so
// that the windows depend on its interface only here. UI thread only.

#include "net/state_socket.h"
#include "platform/window_handle.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace qrv {

class SessionConnect;
class SessionConfiguration;
struct ServerAddress;

// A session service of its own for obtaining a client identifier: starts the
// session thread, waits until it is ready and, as the configuration has no
// identifier, asks for one. Raises SessionException when the thread cannot
// be started.
std::shared_ptr<SessionConnect> StartIdentitySession(std::shared_ptr<SessionConfiguration> config,
                                                     const ServerAddress& server);
// The service's initialisation event, tested without waiting.
bool SessionInitialised(SessionConnect& session);
// The state of the current session socket, without asking for a connection;
// nothing when the service has no thread (SessionException).
std::optional<SocketState> CurrentSessionState(SessionConnect& session);
// The session service's state subscribers.
void SubscribeSessionState(SessionConnect& session, WindowHandle window, std::uint32_t message);
void UnsubscribeSessionState(SessionConnect& session, WindowHandle window, std::uint32_t message);

}  // namespace qrv
