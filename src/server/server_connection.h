#pragma once
// ServerConnection: one client's TCP connection to the server. It reads
// frames through FrameReader and hands each to its owner, and writes the
// frames queued for it without ever blocking. Reading stops while the
// connection is held back (a destination it feeds is over its send-queue
// bound) and goes on when every hold is released.
//
// Threads: every operation runs on the server's event-loop thread; there is
// no lock. Pending completions hold a shared reference, so a closed
// connection lives until its last completion has run and been ignored.

#include "net/frame_reader.h"
#include "server/token_bucket.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qrv {

class ServerConnection;

// A frame waiting to be written: a small head (header, maybe a tag) built by
// the server, then a run of a received body, passed on without a copy.
struct OutFrame {
    std::uint8_t head[5 + 8]{};
    std::uint8_t headSize = 0;
    std::vector<std::uint8_t> body;
    std::size_t bodyOffset = 0;

    std::size_t Size() const { return headSize + body.size() - bodyOffset; }
};

// What a connection reports to the server that owns it.
class ConnectionOwner {
public:
    virtual void OnFrame(const std::shared_ptr<ServerConnection>& from, Frame frame) = 0;
    virtual void OnClosed(const std::shared_ptr<ServerConnection>& connection, const std::string& reason) = 0;

protected:
    ~ConnectionOwner() = default;
};

struct ConnectionLimits {
    std::size_t sendQueueLimit = 1 << 20;  // bytes; feeders are held while a queue is above it
    double lookupBurst = 20;               // failed share look-ups allowed at once
    double lookupsPerSecond = 1;           // and then per second
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    using Clock = std::chrono::steady_clock;

    // `scratch` is the server's read buffer, shared by all connections of
    // the one event-loop thread.
    ServerConnection(boost::asio::ip::tcp::socket socket, std::uint64_t serial, ConnectionOwner& owner,
                     std::span<std::uint8_t> scratch, const ConnectionLimits& limits);

    void Start();
    // Idempotent; reports OnClosed once and releases everything it holds back.
    void Close(const std::string& reason);
    bool IsClosed() const { return m_closed; }

    void Send(OutFrame frame);
    bool OverLimit() const { return m_queuedBytes > m_limits.sendQueueLimit; }
    std::size_t QueuedBytes() const { return m_queuedBytes; }
    // Time since the send queue last moved, zero while it is empty.
    Clock::duration SendStalledFor(Clock::time_point now) const;

    // Holds `feeder` back until this connection's queue has drained to half
    // its bound (or it closes). Returns false when `feeder` already waits here.
    bool HoldBack(const std::shared_ptr<ServerConnection>& feeder);

    std::uint64_t Serial() const { return m_serial; }
    // Address and port of the client, for the log.
    std::string Peer() const;

    // The client this connection belongs to (0: none yet).
    std::int64_t ClientId() const { return m_clientId; }
    void SetClientId(std::int64_t id) { m_clientId = id; }

    TokenBucket& Lookups() { return m_lookups; }
    // True the first time only: refusals are logged once per connection so
    // that a client cannot flood the log.
    bool FirstWarning() { return !std::exchange(m_warned, true); }

private:
    void ArmRead();
    void OnReadable(const boost::system::error_code& ec);
    void Process(const std::uint8_t* data, std::size_t size);
    void Hold() { ++m_holds; }
    void Release();
    void Resume();
    void Flush();
    void ReleaseFeeders();

    boost::asio::ip::tcp::socket m_socket;
    std::uint64_t m_serial;
    ConnectionOwner& m_owner;
    std::span<std::uint8_t> m_scratch;
    const ConnectionLimits& m_limits;
    boost::asio::ip::tcp::endpoint m_peer;

    FrameReader m_reader;
    std::vector<std::uint8_t> m_unread;  // bytes read but not yet parsed while held back
    int m_holds = 0;
    bool m_readArmed = false;
    bool m_writeArmed = false;
    bool m_closed = false;

    std::vector<OutFrame> m_queue;  // frames from m_queueHead on wait to be written
    std::size_t m_queueHead = 0;
    std::size_t m_headWritten = 0;  // bytes of the first waiting frame already written
    std::size_t m_queuedBytes = 0;
    Clock::time_point m_lastProgress{};
    std::vector<std::weak_ptr<ServerConnection>> m_feeders;

    std::int64_t m_clientId = 0;
    bool m_warned = false;
    TokenBucket m_lookups;
};

}  // namespace qrv
