#include "net/message_socket.h"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <new>

namespace qrv {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
constexpr std::size_t kMaxGather = 16;  // chunks written by one system call
}

MessageSocket::MessageSocket(MessageThread& owner) : AsyncSocket(owner) {}

MessageSocket::~MessageSocket() = default;

void MessageSocket::SendFrame(MessageHeader header, const void* data, std::uint32_t n)
{
    header.marker = MessageHeader::kMarker;
    header.length = std::uint16_t(MessageHeader::kSize + n);
    const auto head = header.Encode();
    std::lock_guard guard(m_sendLock);
    QueueBytes(head.data(), std::uint32_t(head.size()));
    if (n > 0)
        QueueBytes(data, n);
}

void MessageSocket::SendFrame(MessageHeader header, const void* a, std::uint32_t aLength, const void* b,
                              std::uint32_t bLength)
{
    header.marker = MessageHeader::kMarker;
    header.length = std::uint16_t(MessageHeader::kSize + aLength + bLength);
    const auto head = header.Encode();
    std::lock_guard guard(m_sendLock);
    QueueBytes(head.data(), std::uint32_t(head.size()));
    QueueBytes(a, aLength);
    if (bLength > 0)
        QueueBytes(b, bLength);
}

void MessageSocket::SendFrame(MessageHeader header, std::span<const std::uint8_t, 8> block8,
                              std::span<const std::uint8_t, 5> block5, const void* data, std::uint32_t n)
{
    header.marker = MessageHeader::kMarker;
    header.length = std::uint16_t(MessageHeader::kSize + 8 + 5 + n);
    const auto head = header.Encode();
    std::lock_guard guard(m_sendLock);
    QueueBytes(head.data(), std::uint32_t(head.size()));
    QueueBytes(block8.data(), 8);
    QueueBytes(block5.data(), 5);
    if (n > 0)
        QueueBytes(data, n);
}

void MessageSocket::QueueBytes(const void* data, std::uint32_t length)
{
    bool wasEmpty = false;
    {
        std::lock_guard guard(m_sendLock);
        // A closed socket is never used again: what it is given is dropped.
        // An empty chunk would only be dropped by the next flush.
        if (m_sendClosed || length == 0)
            return;
        wasEmpty = m_sendQueue.empty();
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        m_sendQueue.push_back(Chunk{std::vector<std::uint8_t>(bytes, bytes + length), 0});
        m_queuedBytes += length;
    }
    if (wasEmpty)
        FlushQueue();
}

void MessageSocket::FlushQueue()
{
    if (Owner().IsCurrentThread()) {
        FlushOnOwner();
        return;
    }
    // Only the owning thread touches the descriptor; one posted flush at a
    // time covers everything queued before it runs.
    if (m_flushPosted.exchange(true))
        return;
    auto self = std::static_pointer_cast<MessageSocket>(shared_from_this());
    if (!Owner().Post([self] {
            self->m_flushPosted = false;
            self->FlushOnOwner();
        }))
        m_flushPosted = false;
}

void MessageSocket::FlushOnOwner()
{
    if (!m_readyToSend)
        return;  // the first send notification flushes
    bool failed = false;
    {
        std::lock_guard guard(m_sendLock);
        while (!m_sendQueue.empty()) {
            asio::const_buffer buffers[kMaxGather];
            std::size_t count = 0;
            for (auto it = m_sendQueue.begin(); it != m_sendQueue.end() && count < kMaxGather; ++it)
                buffers[count++] = asio::const_buffer(it->bytes.data() + it->written, it->bytes.size() - it->written);
            error_code ec;
            std::size_t written = Send(buffers, count, ec);
            if (ec) {
                // Would-block: the send notification resumes at the same byte.
                // Anything else: the peer would read the next frame as the
                // rest of a lost one, so the connection goes.
                if (ec != asio::error::would_block && ec != asio::error::not_connected)
                    failed = true;
                break;
            }
            m_queuedBytes -= written;
            while (written > 0) {
                Chunk& front = m_sendQueue.front();
                const std::size_t take = std::min(written, front.bytes.size() - front.written);
                front.written += take;
                written -= take;
                if (front.written == front.bytes.size())
                    m_sendQueue.pop_front();
            }
        }
    }
    if (failed) {
        Close();
        return;
    }
    if (m_heldBack && IsOpen() && m_queuedBytes.load() <= kSendQueueLimit) {
        m_heldBack = false;
        EnableReceive(true);
        PostReceiveContinuation();  // bytes already read are not announced again
    }
}

void MessageSocket::Close()
{
    AsyncSocket::Close();
    std::lock_guard guard(m_sendLock);
    m_sendClosed = true;
    m_sendQueue.clear();
    m_queuedBytes = 0;
}

bool MessageSocket::HoldBackReceive()
{
    if (m_queuedBytes.load() <= kSendQueueLimit)
        return false;
    m_heldBack = true;
    EnableReceive(false);  // FlushOnOwner enables it again once the queue drains
    return true;
}

void MessageSocket::PostReceiveContinuation()
{
    if (m_continuationPosted)
        return;
    m_continuationPosted = true;
    auto self = std::static_pointer_cast<MessageSocket>(shared_from_this());
    if (!Owner().Post([self] {
            self->m_continuationPosted = false;
            if (self->IsOpen() && self->ReceiveEnabled())
                self->OnReceive(0);
        }))
        m_continuationPosted = false;
}

void MessageSocket::ReceiveMessages()
{
    if (m_readBuffer.empty())
        m_readBuffer.resize(kReadBufferSize);
    int delivered = 0;
    for (;;) {
        if (!IsOpen() || HoldBackReceive())
            return;
        if (m_readPos == m_readEnd) {
            error_code ec;
            const std::size_t n = Receive(m_readBuffer.data(), m_readBuffer.size(), ec);
            if (n == 0) {
                // would_block: wait for the next notification; eof: the close
                // notification follows; anything else drops the connection.
                if (ec && ec != asio::error::would_block && ec != asio::error::eof)
                    Close();
                return;
            }
            m_readPos = 0;
            m_readEnd = n;
        }
        try {
            m_readPos += m_reader.Feed({m_readBuffer.data() + m_readPos, m_readEnd - m_readPos});
        } catch (const std::bad_alloc&) {
            Close();
            return;
        }
        if (m_reader.Failed()) {
            Close();
            return;
        }
        if (!m_reader.HasFrame())
            continue;
        // The frame leaves the reader before the handler runs, so a handler
        // that throws never gets the same message again.
        const Frame frame = m_reader.Take();
        try {
            OnMessage(frame.header, frame.body.empty() ? nullptr : frame.body.data(),
                      std::uint32_t(frame.body.size()));
        } catch (...) {
            Close();
            return;
        }
        if (++delivered >= kMessagesPerNotification) {
            PostReceiveContinuation();
            return;
        }
    }
}

void MessageSocket::OnReceive(int error)
{
    if (error == 0)
        ReceiveMessages();
}

void MessageSocket::OnSend(int error)
{
    m_readyToSend = true;
    if (error != 0)
        Close();
    else
        FlushOnOwner();
}

void MessageSocket::OnConnect(int error) {}

}  // namespace qrv
