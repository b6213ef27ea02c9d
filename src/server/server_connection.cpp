/*
 * Drives one non-blocking socket from the event loop with readiness waits rather than async reads.
 * OnReadable reads into the shared scratch buffer, and Process feeds FrameReader and passes each
 * full frame to the owner. Send appends to a queue that Flush writes with gathered write_some
 * calls. When a destination's queue is too full, HoldBack raises the feeder's m_holds count, which
 * stops its reads. When the queue drains or closes, Release lowers the count, and once it reaches
 * zero a posted Resume parses the saved bytes and re-arms reading.
 */
#include "server/server_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace qrv {

namespace asio = boost::asio;
using boost::system::error_code;

ServerConnection::ServerConnection(asio::ip::tcp::socket socket, std::uint64_t serial, ConnectionOwner& owner,
                                   std::span<std::uint8_t> scratch, const ConnectionLimits& limits)
    : m_socket(std::move(socket)), m_serial(serial), m_owner(owner), m_scratch(scratch), m_limits(limits),
      m_lookups(limits.lookupBurst, limits.lookupsPerSecond, Clock::now())
{
    // The error_code form avoids a throw if the peer has already gone; m_peer then stays default.
    error_code ec;
    m_peer = m_socket.remote_endpoint(ec);
}

std::string ServerConnection::Peer() const
{
    std::string text = m_peer.address().to_string();
    // Brackets keep an IPv6 address apart from the ":port" suffix.
    if (m_peer.address().is_v6())
        text = "[" + text + "]";
    return text + ":" + std::to_string(m_peer.port());
}

void ServerConnection::Start()
{
    error_code ec;
    // Non-blocking mode makes read_some and write_some return would_block instead of stalling the
    // loop thread.
    m_socket.non_blocking(true, ec);
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // Clients keep their connection for hours; keep-alive finds the dead ones.
    m_socket.set_option(asio::socket_base::keep_alive(true), ec);
    ArmRead();
}

void ServerConnection::ArmRead()
{
    // At most one read wait is outstanding, and none while held or closed.
    if (m_closed || m_holds > 0 || m_readArmed)
        return;
    m_readArmed = true;
    m_socket.async_wait(asio::socket_base::wait_read,
                        [self = shared_from_this()](const error_code& ec) { self->OnReadable(ec); });
}

void ServerConnection::OnReadable(const error_code& ec)
{
    // The flag is cleared first so that the ArmRead at the end can arm again.
    m_readArmed = false;
    if (m_closed)
        return;
    if (ec) {
        Close("read wait failed: " + ec.message());
        return;
    }
    // A hold may have arrived between arming the wait and its completion.
    if (m_holds > 0)
        return;  // Resume arms the next read
    // A busy relay fills the buffer on every read: take a few reads per
    // wake-up, fewer than would let one connection starve the others.
    for (int reads = 0; reads < 8 && !m_closed && m_holds == 0; ++reads) {
        error_code rec;
        // m_scratch is shared, so everything read must be parsed or copied out before this call
        // returns.
        const std::size_t n = m_socket.read_some(asio::buffer(m_scratch.data(), m_scratch.size()), rec);
        if (rec == asio::error::would_block || rec == asio::error::try_again)
            break;
        if (rec == asio::error::eof) {
            Close("closed by client");
            return;
        }
        if (rec) {
            Close("read failed: " + rec.message());
            return;
        }
        Process(m_scratch.data(), n);
        // A short read means the socket is drained for now.
        if (n < m_scratch.size())
            break;
    }
    ArmRead();
}

void ServerConnection::Process(const std::uint8_t* data, std::size_t size)
{
    std::size_t used = 0;
    // OnFrame may hold this connection back, so m_holds is checked before each further frame.
    while (used < size && !m_closed) {
        if (m_holds > 0) {
            // The rest is copied because the next connection's read overwrites the scratch buffer.
            m_unread.assign(data + used, data + size);
            return;
        }
        // Feed returns how many bytes it consumed, possibly fewer than offered when a frame
        // completes.
        used += m_reader.Feed({data + used, size - used});
        if (m_reader.Failed()) {
            Close("bad frame header");
            return;
        }
        if (m_reader.HasFrame())
            m_owner.OnFrame(shared_from_this(), m_reader.Take());
    }
}

void ServerConnection::Release()
{
    // Only the release that brings the count to zero resumes. Resume is posted, so parsing does
    // not run inside the Flush or Close that released it.
    if (m_holds > 0 && --m_holds == 0)
        asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->Resume(); });
}

void ServerConnection::Resume()
{
    // The connection may have been held again or closed before the posted call ran.
    if (m_closed || m_holds > 0)
        return;
    std::vector<std::uint8_t> unread;
    // The bytes are swapped out because Process may refill m_unread if a new hold arrives.
    unread.swap(m_unread);
    Process(unread.data(), unread.size());
    ArmRead();
}

bool ServerConnection::HoldBack(const std::shared_ptr<ServerConnection>& feeder)
{
    for (const auto& f : m_feeders) {
        // An expired feeder locks to null and never matches, so a dead entry does not block a new
        // one.
        if (f.lock() == feeder)
            return false;
    }
    m_feeders.push_back(feeder);
    // Each feeder is held at most once per destination. A repeated HoldBack returns false and adds
    // no hold.
    feeder->Hold();
    return true;
}

void ServerConnection::ReleaseFeeders()
{
    std::vector<std::weak_ptr<ServerConnection>> feeders;
    // The list is emptied before releasing, so a HoldBack made meanwhile starts a new list.
    feeders.swap(m_feeders);
    for (const auto& f : feeders) {
        if (auto c = f.lock())
            c->Release();
    }
}

void ServerConnection::Send(OutFrame frame)
{
    if (m_closed)
        return;
    // The stall clock starts when the queue goes from empty to non-empty.
    if (m_queuedBytes == 0)
        m_lastProgress = Clock::now();
    m_queuedBytes += frame.Size();
    m_queue.push_back(std::move(frame));
    // While a write wait is armed, its completion calls Flush.
    if (!m_writeArmed)
        Flush();
}

ServerConnection::Clock::duration ServerConnection::SendStalledFor(Clock::time_point now) const
{
    return m_queuedBytes == 0 ? Clock::duration::zero() : now - m_lastProgress;
}

void ServerConnection::Flush()
{
    while (!m_closed && m_queueHead < m_queue.size()) {
        // Gather the head of the queue into one write.
        std::array<asio::const_buffer, 32> buffers;
        std::size_t count = 0;
        // Suppose the head frame has a 5-byte head and a 100-byte body, with m_headWritten of 7.
        // The head is skipped entirely, and the body starts at offset 2.
        std::size_t skip = m_headWritten;
        // The condition leaves room for both parts of a frame before that frame is taken.
        for (std::size_t i = m_queueHead; i < m_queue.size() && count + 2 <= buffers.size(); ++i) {
            const OutFrame& f = m_queue[i];
            const std::uint8_t* parts[2] = {f.head, f.body.data() + f.bodyOffset};
            const std::size_t sizes[2] = {f.headSize, f.body.size() - f.bodyOffset};
            for (int p = 0; p < 2; ++p) {
                // A zero-size part also lands here and adds no buffer.
                if (skip >= sizes[p]) {
                    skip -= sizes[p];
                    continue;
                }
                buffers[count++] = asio::const_buffer(parts[p] + skip, sizes[p] - skip);
                skip = 0;
            }
        }
        error_code ec;
        std::size_t n = m_socket.write_some(std::span<const asio::const_buffer>(buffers.data(), count), ec);
        // When the socket buffer is full, the loop waits for writability instead of spinning.
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            m_writeArmed = true;
            m_socket.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](const error_code& wec) {
                self->m_writeArmed = false;
                if (self->m_closed)
                    return;
                if (wec) {
                    self->Close("write wait failed: " + wec.message());
                    return;
                }
                self->Flush();
            });
            return;
        }
        if (ec) {
            Close("write failed: " + ec.message());
            return;
        }
        m_lastProgress = Clock::now();
        m_queuedBytes -= n;
        // n is rebased to the start of the head frame. With a 13-byte head frame, m_headWritten of
        // 10 and 20 bytes written, n becomes 30. That frame completes, leaving 17, and if the next
        // frame is 20 bytes, m_headWritten becomes 17.
        n += m_headWritten;
        while (m_queueHead < m_queue.size() && n >= m_queue[m_queueHead].Size()) {
            n -= m_queue[m_queueHead].Size();
            // Each sent frame is replaced by an empty one, releasing its body now.
            m_queue[m_queueHead++] = OutFrame{};
        }
        m_headWritten = n;
        if (m_queueHead == m_queue.size()) {
            m_queue.clear();
            m_queueHead = 0;
        } else if (m_queueHead > 64 && m_queueHead * 2 > m_queue.size()) {
            m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(m_queueHead));
            m_queueHead = 0;
        }
        // Feeders wait until the queue is at or below half the limit, not merely under it, so
        // holds do not flap at the boundary.
        if (!m_feeders.empty() && m_queuedBytes <= m_limits.sendQueueLimit / 2)
            ReleaseFeeders();
    }
}

void ServerConnection::Close(const std::string& reason)
{
    if (m_closed)
        return;
    // The flag is set first, so nested Close calls from ReleaseFeeders or OnClosed return at once.
    m_closed = true;
    error_code ec;
    m_socket.shutdown(asio::socket_base::shutdown_both, ec);
    m_socket.close(ec);
    // Queued data is dropped. Later Send calls return early because m_closed is set.
    m_queue.clear();
    m_queueHead = 0;
    m_headWritten = 0;
    m_queuedBytes = 0;
    m_unread.clear();
    m_unread.shrink_to_fit();
    ReleaseFeeders();
    // Passing a shared reference keeps this object alive while the owner removes it.
    m_owner.OnClosed(shared_from_this(), reason);
}

}  // namespace qrv
