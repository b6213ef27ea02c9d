#pragma once
// ConnectionWatch: turns the session socket's state, read after each state
// notification, into the few events worth a line: connected, lost after
// being connected, and a connection attempt that failed (said once until
// the next success). Notifications are coalesced by reading the current
// state, so a short-lived state in between may be skipped.
//
// Threads: the command's thread only.

namespace qrv {

class ConnectionWatch {
public:
    enum class Event { None, Connected, Lost, CantConnect };

    Event Observe(int state);
    bool EverConnected() const { return m_everConnected; }
    bool Connected() const { return m_connected; }

private:
    bool m_connected = false;
    bool m_everConnected = false;
    bool m_failureReported = false;
};

}  // namespace qrv
