#include "net/socket_thread.h"

namespace qrv {

SocketThread::~SocketThread()
{
    QuitAndJoin();
}

std::shared_ptr<StateSocket> SocketThread::CurrentSocket() const
{
    std::lock_guard guard(m_threadLock);
    return m_socket;
}

void SocketThread::QuitAndJoin()
{
    RequestQuit();
    Join();
}

void SocketThread::InstallSocket(std::shared_ptr<StateSocket> socket)
{
    std::lock_guard guard(m_threadLock);
    // The old socket may be the one whose handler runs now: it is released
    // only when the queue reaches the purge message, after that handler.
    if (m_socket)
        m_retiredSockets.push_back(std::move(m_socket));
    PostThreadMessage(ThreadMessages::kPurgeRetiredSockets);
    m_socket = std::move(socket);
}

void SocketThread::ConnectCurrentSocket(const std::string& host, std::uint16_t port)
{
    // The copy is taken under the lock; the connect (and its name lookup)
    // runs without it, so no other thread waits on the lookup.
    auto socket = CurrentSocket();
    if (socket && socket->GetState() == StateCreated)
        socket->Connect(host, port);
}

bool SocketThread::QuitStep()
{
    std::lock_guard guard(m_threadLock);
    if (!m_socket)
        return true;
    const SocketState state = m_socket->GetState();
    if (state == StateNone || state == StateClosed)
        return true;
    // A connection attempt in progress is closed too: waiting for it to fail
    // can take minutes on an address that never answers.
    auto socket = m_socket;  // Close may replace m_socket through the state handler
    socket->Close();
    return false;
}

void SocketThread::OnThreadMessage(ThreadMessage& message)
{
    switch (message.number) {
    case ThreadMessages::kPurgeRetiredSockets: {
        std::vector<std::shared_ptr<StateSocket>> released;
        {
            std::lock_guard guard(m_threadLock);
            released.swap(m_retiredSockets);
        }
        break;  // released here, outside the lock
    }
    case ThreadMessages::kQuit:
        m_quitting = true;
        if (QuitStep())
            PostQuitMessage();
        else
            PostThreadMessage(ThreadMessages::kQuit);
        break;
    default:
        break;
    }
}

}  // namespace qrv
