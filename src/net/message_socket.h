#pragma once
// MessageSocket: the framing socket of every connection. It cuts the incoming
// stream into whole messages (FrameReader) and hands each to OnMessage; it
// queues outgoing frames and writes them whenever the socket takes data.
//
// Threads and locks:
//  - OnReceive, OnSend, OnConnect, OnMessage and the receive state run on the
//    owning thread only (no lock).
//  - SendFrame, QueueBytes, FlushQueue and SendQueueBytes are safe on any
//    thread. m_sendLock (recursive) guards m_sendQueue and serialises whole
//    frames; on another thread the bytes are only queued and a flush is
//    posted to the owner, so only the owning thread touches the descriptor.
//
// Receiving stops while the send queue holds more than kSendQueueLimit bytes
// (a peer that asks and does not read cannot grow our memory) and resumes
// when it drains. At most kMessagesPerNotification messages are delivered
// per receive notification; the rest follow after the thread's other work.
// An exception that escapes OnMessage closes the connection.

#include "net/frame_reader.h"
#include "net/message_header.h"
#include "platform/async_socket.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace qrv {

class MessageSocket : public AsyncSocket {
public:
    using MessageHeader = ConnectSettings::MessageHeader;

    static constexpr std::size_t kSendQueueLimit = 1 << 20;
    static constexpr int kMessagesPerNotification = 64;
    static constexpr std::size_t kReadBufferSize = 64 * 1024;

    explicit MessageSocket(MessageThread& owner);
    ~MessageSocket() override;

    // Whole frames, any thread. Each sets marker 1 and length 5 + the sum of
    // the parts (which must not exceed 65530 bytes); the caller fills in type.
    void SendFrame(MessageHeader header, const void* data, std::uint32_t n);
    void SendFrame(MessageHeader header, const void* a, std::uint32_t aLength, const void* b, std::uint32_t bLength);
    void SendFrame(MessageHeader header, std::span<const std::uint8_t, 8> block8,
                   std::span<const std::uint8_t, 5> block5, const void* data, std::uint32_t n);

    // Appends a chunk; flushes at once when the queue was empty. Any thread.
    void QueueBytes(const void* data, std::uint32_t length);
    // Writes what the socket takes now: at once on the owning thread, posted
    // from any other. Nothing is written before the first send notification.
    void FlushQueue();
    // Bytes accepted for sending and not yet written. Any thread.
    std::size_t SendQueueBytes() const { return m_queuedBytes.load(); }

    void Close() override;

protected:
    // One complete, valid message. `body` is null when bodyLength is 0 and is
    // valid only during the call. May throw: the connection is then closed.
    virtual void OnMessage(const MessageHeader& header, const std::uint8_t* body, std::uint32_t bodyLength) = 0;

    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnConnect(int error) override;

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::size_t written = 0;
    };
    void FlushOnOwner();
    // Delivers buffered and readable messages, within the per-notification bound.
    void ReceiveMessages();
    void PostReceiveContinuation();
    bool HoldBackReceive();

    // Receive state: owning thread only.
    FrameReader m_reader;
    std::vector<std::uint8_t> m_readBuffer;
    std::size_t m_readPos = 0;
    std::size_t m_readEnd = 0;
    bool m_continuationPosted = false;
    bool m_heldBack = false;  // receiving paused while the send queue is above the limit

    // Send state.
    bool m_readyToSend = false;  // owning thread only; never cleared again
    mutable std::recursive_mutex m_sendLock;
    std::deque<Chunk> m_sendQueue;  // guarded by m_sendLock
    bool m_sendClosed = false;      // guarded by m_sendLock: closed, nothing more is queued
    std::atomic<std::size_t> m_queuedBytes{0};
    std::atomic<bool> m_flushPosted{false};
};

}  // namespace qrv
