#include "cli/connection_watch.h"

#include "net/state_socket.h"

namespace qrv {

ConnectionWatch::Event ConnectionWatch::Observe(int state)
{
    if (state == StateConnected) {
        m_failureReported = false;
        if (m_connected) return Event::None;
        m_connected = m_everConnected = true;
        return Event::Connected;
    }
    if (state == StateConnecting) return Event::None;
    // Created (a fresh socket after the last one ended), failed, closed or none.
    if (m_connected) {
        m_connected = false;
        return Event::Lost;
    }
    if (m_failureReported) return Event::None;
    m_failureReported = true;
    return Event::CantConnect;
}

}  // namespace qrv
