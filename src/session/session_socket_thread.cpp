#include "session/session_socket_thread.h"

#include "session/session_configuration.h"
#include "session/session_connect.h"
#include "session/session_messages.h"
#include "session/session_socket.h"

namespace qrv {

SessionSocketThread::SessionSocketThread(SessionConnect& owner, ServerAddress server)
    : m_owner(owner), m_server(std::move(server))
{
}

SessionSocketThread::~SessionSocketThread()
{
    QuitAndJoin();
}

bool SessionSocketThread::InitInstance()
{
    NewSocket();
    return true;
}

void SessionSocketThread::NewSocket()
{
    if (Quitting())
        return;
    auto socket = std::make_shared<SessionSocket>(*this);
    // A socket's own lock is always the outer one: its state handler replaces
    // it under that lock. So the socket is attached, installed and created
    // without m_threadLock held (creation reports the new state to that
    // handler); this thread alone creates and connects sockets, so nothing
    // can use the installed socket before it is created here.
    socket->SetService(&m_owner);
    InstallSocket(socket);
    if (!socket->Create())
        return;  // stays in StateNone; connect requests then do nothing
    auto config = m_owner.GetConfiguration();
    if (config && config->HasClientId()) {
        const std::uint64_t id = std::uint64_t(config->GetClientId());
        std::uint8_t body[8];
        for (int i = 0; i < 8; ++i)
            body[i] = std::uint8_t(id >> (8 * i));
        ConnectSettings::MessageHeader greeting;
        greeting.type = SessionMessages::Greeting;
        socket->SendFrame(greeting, body, sizeof body);
    }
}

void SessionSocketThread::OnThreadMessage(ThreadMessage& message)
{
    if (message.number == SessionThreadMessages::kConnect) {
        ConnectCurrentSocket(m_server.host, m_server.port);
        return;
    }
    SocketThread::OnThreadMessage(message);
}

bool SessionSocketThread::QuitStep()
{
    // Quitting is set, so no socket replaces this one meanwhile; the copy is
    // detached outside m_threadLock to keep the socket's lock the outer one.
    if (auto socket = CurrentSocketAs<SessionSocket>())
        socket->SetService(nullptr);
    return SocketThread::QuitStep();
}

}  // namespace qrv
