/*
 * Forwards the session connection's and the windows' calls to one TransferThread, which this
 * object creates in its constructor and joins in its destructor. Most calls pass straight through
 * or become thread messages. A relayed request is answered at once on the caller's thread from the
 * share manager. A relayed answer is copied and queued on the transfer thread, where HandleAnswer
 * runs.
 */
#include "transfer/transfer_connect.h"

#include "session/session_connect.h"
#include "session/session_socket.h"
#include "shares/share_manager.h"
#include "transfer/answer_builders.h"
#include "transfer/answer_handlers.h"
#include "transfer/peer_messages.h"
#include "transfer/transfer_thread.h"

#include <span>

namespace qrv {

TransferConnect::TransferConnect(TransferServices& services, TransferSettings settings)
    : m_services(services), m_thread(std::make_unique<TransferThread>(services, std::move(settings)))
{
    // When Start fails the constructor returns without waiting for the ready event.
    if (m_thread->Start())
        m_thread->ReadyEvent().Wait();
}

TransferConnect::TransferConnect(TransferServices& services, std::chrono::milliseconds scanInterval)
    : TransferConnect(services, [scanInterval] {
          TransferSettings settings;
          settings.scanInterval = scanInterval;
          return settings;
      }())
{
}

TransferConnect::~TransferConnect()
{
    // Stops and joins the thread before its object is freed, so no thread message or scan runs
    // against a destroyed TransferThread; the thread's own destructor then finds it already
    // joined.
    m_thread->QuitAndJoin();
    m_thread.reset();
}

void TransferConnect::ConnectToPeers(const std::string& addressList, bool serving)
{
    m_thread->PostConnect(addressList, serving);
}

std::optional<std::string> TransferConnect::BuildAddressList()
{
    return m_thread->BuildAddressList();
}

void TransferConnect::OnRelayedRequest(MessageSocket& from, const RequesterTag& tag, const ShareId& id,
                                       std::uint8_t type, const std::uint8_t* body, std::uint32_t bodyLength)
{
    // Runs on the caller's thread, not the transfer thread: the answer is built from the share
    // manager and sent back over `from` with the requester's tag and the share id. A missing share
    // manager, a request BuildAnswer refuses, or any exception ends handling quietly, and nothing
    // is then counted as served.
    auto shares = m_services.GetShareManager();
    if (!shares)
        return;
    PeerAnswer answer;
    try {
        if (!BuildAnswer(*shares, id, type, body, bodyLength, answer))
            return;
        ConnectSettings::MessageHeader header;
        header.type = answer.type;
        from.SendFrame(header, std::span<const std::uint8_t, 8>(tag), std::span<const std::uint8_t, 5>(id.bytes),
                          answer.body.data(), std::uint32_t(answer.body.size()));
        m_thread->NoteServed(answer.dataBytes);
    } catch (...) {
        // ends the handling of this message only
    }
}

void TransferConnect::OnRelayedAnswer(const ShareId& id, std::uint8_t type, const std::uint8_t* body,
                                      std::uint32_t bodyLength)
{
    // The body is copied into the task, so the posted work does not depend on the caller's buffer
    // after this returns. A raw thread pointer is enough because the destructor joins the thread
    // before freeing it.
    std::vector<std::uint8_t> copy(body, body + bodyLength);
    TransferThread* thread = m_thread.get();
    thread->Post([thread, id, type, copy = std::move(copy)] {
        try {
            HandleAnswer(*thread, id, type, copy.data(), std::uint32_t(copy.size()));
        } catch (...) {
            // a relayed answer that can't be used is ignored
        }
    });
}

void TransferConnect::PauseLoad(const ShareId& id)
{
    m_thread->PauseLoad(id);
}

void TransferConnect::ResumeLoad(const ShareId& id)
{
    m_thread->ResumeLoad(id);
}

void TransferConnect::StartLoadNow(const ShareId& id)
{
    m_thread->PostStartLoad(id);
}

std::uint16_t TransferConnect::Port() const
{
    return m_thread->Port();
}

void TransferConnect::SetAdvertisedAddresses(std::optional<std::vector<std::string>> addresses)
{
    m_thread->SetAdvertisedAddresses(std::move(addresses));
}

}  // namespace qrv
