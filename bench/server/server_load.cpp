// Load program for quorvane-server: idle connections held, memory per idle
// connection, brokering exchanges per second and relay throughput, with a
// plain TCP copy through the same machine as the baseline of the last.
//
//   server_load --port P --server-pid PID [--idle N] [--seconds S]
//
// Everything runs against 127.0.0.1. Each phase prints one line of figures.

#include "net/frame_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Message type codes written and read by this program; each must equal the server's value for that
// message, and the gaps in the numbering are codes this program never uses.
enum : std::uint8_t {
    ClientIdRequest = 0, ClientIdAssigned = 1, ShareRegisterRequest = 3, ShareRegistered = 4,
    ShareRequest = 9, PeerWanted = 10, PeerOffer = 11, PeerFound = 12,
    DataRequest = 23, DataAnswer = 24, ShareUnavailable = 26,
};

// Prints the failing step with the current errno text and ends the process with status 1. It is
// also called after checks that do not set errno, so the bracketed text there may be stale.
[[noreturn]] void Die(const std::string& what)
{
    std::fprintf(stderr, "server_load: %s (%s)\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

int Connect(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Die("socket");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        Die("connect");
    return fd;
}

// Loops until every byte is sent, because send may take only part of the buffer. MSG_NOSIGNAL
// makes a closed peer fail with an error here instead of raising SIGPIPE.
void WriteAll(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            Die("send");
        }
        p += w;
        n -= std::size_t(w);
    }
}

// The header's length field counts the header as well as the body, so the header is taken as 5
// bytes: a 14-byte body gives length 19. The cast to 16 bits limits the whole frame to 65535
// bytes.
Bytes FrameBytes(std::uint8_t type, const Bytes& body)
{
    qrv::ConnectSettings::MessageHeader h;
    h.type = type;
    h.length = std::uint16_t(5 + body.size());
    const auto head = h.Encode();
    Bytes out(head.size() + body.size());
    std::memcpy(out.data(), head.data(), head.size());
    if (!body.empty())
        std::memcpy(out.data() + head.size(), body.data(), body.size());
    return out;
}

// A blocking framed connection.
class Conn {
public:
    // The buffer size only bounds how much one recv takes. The reader is fed across calls, so a
    // frame larger than the buffer still arrives whole.
    explicit Conn(std::uint16_t port, std::size_t buffer = 256 * 1024) : m_fd(Connect(port)), m_buffer(buffer) {}
    ~Conn() { ::close(m_fd); }
    void Send(std::uint8_t type, const Bytes& body) { SendRaw(FrameBytes(type, body)); }
    void SendRaw(const Bytes& bytes) { WriteAll(m_fd, bytes.data(), bytes.size()); }
    // Bytes between m_pos and m_end are received but not yet fed. Feed reports how many bytes it
    // used, so bytes past one frame stay buffered for the next call. recv runs only once the
    // buffer is drained, and a return of 0 (peer closed) ends the program.
    qrv::Frame Read()
    {
        for (;;) {
            if (m_pos < m_end) {
                m_pos += m_reader.Feed({m_buffer.data() + m_pos, m_end - m_pos});
                if (m_reader.HasFrame())
                    return m_reader.Take();
                if (m_reader.Failed())
                    Die("bad frame from the server");
                continue;
            }
            const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                Die("connection to the server ended");
            }
            m_pos = 0;
            m_end = std::size_t(n);
        }
    }
    // Reads the next frame and dies unless it has the given type. Callers use it where the
    // protocol allows exactly one reply type.
    qrv::Frame Expect(std::uint8_t type)
    {
        qrv::Frame f = Read();
        if (f.header.type != type)
            Die("expected type " + std::to_string(type) + ", got " + std::to_string(f.header.type));
        return f;
    }
    void Shutdown() { ::shutdown(m_fd, SHUT_RDWR); }

private:
    int m_fd;
    qrv::FrameReader m_reader;
    Bytes m_buffer;
    std::size_t m_pos = 0, m_end = 0;
};

// Reads the VmRSS line, for example "VmRSS:   12345 kB". stol skips the leading spaces and stops
// at " kB", giving the figure in KiB. The result is -1 when the line or the process is not found.
long RssKiB(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Kernel pages of TCP buffers in use ("TCP: ... mem N" in /proc/net/sockstat).
long TcpMemPages()
{
    // Takes the number after the first "mem" word in the file, which the comment above identifies
    // as the TCP line's.
    std::ifstream in("/proc/net/sockstat");
    std::string word;
    while (in >> word) {
        if (word == "mem") {
            long pages = 0;
            in >> pages;
            return pages;
        }
    }
    return -1;
}

// Completes the two registration exchanges before anything else uses the connection. The
// ShareRegistered body is kept whole and used as the share identifier that later requests start
// with; the relay phase treats it as 5 bytes.
struct Owner {
    explicit Owner(std::uint16_t port) : conn(port)
    {
        conn.Send(ClientIdRequest, {});
        conn.Expect(ClientIdAssigned);
        conn.Send(ShareRegisterRequest, {});
        const auto f = conn.Expect(ShareRegistered);
        share = f.body;
    }
    Conn conn;
    Bytes share;
};

// The connections are appended to `held`, so they stay open after this returns and load the server
// through the later phases.
void IdlePhase(std::uint16_t port, int serverPid, int count, std::vector<std::unique_ptr<Conn>>& held)
{
    const long before = RssKiB(serverPid);
    const long tcpBefore = TcpMemPages();
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i)
        held.push_back(std::make_unique<Conn>(port, 64));
    const double connectSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Each connection proves it is served: a look-up of an unknown share
    // comes back as ShareUnavailable.
    const Bytes probe = FrameBytes(ShareRequest, {0xEE, 1, 2, 3, 4, '1', ' ', '1', '.', '1', '.', '1', '.', '1'});
    // Every probe is sent before any reply is read, so the round trips overlap instead of running
    // one after another.
    for (auto& c : held)
        c->SendRaw(probe);
    for (auto& c : held)
        c->Expect(ShareUnavailable);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Pauses before sampling so the server's memory and the kernel's buffer counts can settle
    // after the last replies.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = RssKiB(serverPid);
    const long tcpAfter = TcpMemPages();
    std::printf("idle connections held: %d (connected in %.2f s, each answered a look-up; %.2f s in all)\n", count,
                connectSeconds, seconds);
    std::printf("server memory per idle connection: %.0f bytes of process RSS (RSS %ld KiB -> %ld KiB)\n",
                double(after - before) * 1024.0 / count, before, after);
    std::printf("kernel TCP buffer pages in use: %ld -> %ld (both ends of every connection)\n", tcpBefore, tcpAfter);
}

void BrokerPhase(std::uint16_t port, double seconds, int askers, int window)
{
    Owner owner(port);
    std::atomic<bool> stop{false};
    std::atomic<long> found{0};
    // The owner answers each PeerWanted with a PeerOffer that echoes the body's first 13 bytes
    // (tag and share) followed by a fixed text. It answers the closing marker too, so the final
    // asker still gets its PeerFound.
    std::thread ownerThread([&] {
        for (;;) {
            qrv::Frame f = owner.conn.Read();
            if (f.header.type != PeerWanted)
                continue;
            Bytes offer(f.body.begin(), f.body.begin() + 13);
            const char* list = "1500 10.0.0.1";
            offer.insert(offer.end(), list, list + std::strlen(list));
            owner.conn.Send(PeerOffer, offer);
            // An ordinary request carries a 13-character text, giving the owner a 26-byte body,
            // while the marker carries one byte, giving 14. The stop flag is set before the marker
            // is sent, so this check sees it.
            if (stop && f.body.size() == 13 + 1)
                return;  // the closing marker
        }
    });
    Bytes request = owner.share;
    const char* list = "1600 10.0.0.2";
    request.insert(request.end(), list, list + std::strlen(list));
    const Bytes frame = FrameBytes(ShareRequest, request);

    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int a = 0; a < askers; ++a) {
        // Each asker keeps `window` requests in flight. Every PeerFound is counted and, until the
        // deadline, replaced by a new request. After the deadline the asker only drains, so every
        // request sent is answered before the thread ends.
        threads.emplace_back([&] {
            Conn asker(port);
            for (int i = 0; i < window; ++i)
                asker.SendRaw(frame);
            int outstanding = window;
            while (outstanding > 0) {
                asker.Expect(PeerFound);
                --outstanding;
                found.fetch_add(1, std::memory_order_relaxed);
                if (Clock::now() < end) {
                    asker.SendRaw(frame);
                    ++outstanding;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    // The stop flag is raised only after all askers have joined, so no ordinary request can still
    // reach the owner once the marker is sent.
    stop = true;
    {
        Conn last(port);
        Bytes marker = owner.share;
        marker.push_back('x');
        last.Send(ShareRequest, marker);
        last.Expect(PeerFound);
    }
    ownerThread.join();
    std::printf("brokering: %.0f exchanges/s (ShareRequest -> PeerWanted -> PeerOffer -> PeerFound; %d askers, "
                "%d outstanding each, %ld exchanges in %.2f s)\n",
                double(found) / elapsed, askers, window, found.load(), elapsed);
}

constexpr std::size_t kBlock = 64000;

// Returns the relay rate in MB (10^6 bytes) per second of data bytes that reach the asker.
double RelayPhase(std::uint16_t port, double seconds, int window)
{
    Owner owner(port);
    std::thread ownerThread([&] {
        // tag(8) share(5) echo(14) data
        Bytes answer = FrameBytes(DataAnswer, Bytes(8 + 5 + 14 + kBlock, 0x5A));
        for (;;) {
            qrv::Frame f = owner.conn.Read();
            if (f.header.type != DataRequest || f.body.size() != 8 + 5 + 14)
                return;  // anything else ends the owner
            // The copy starts at offset 5, past the frame header, and copies the request's tag,
            // share and 14-byte trailer into the answer's body.
            std::memcpy(answer.data() + 5, f.body.data(), 8 + 5 + 14);
            // The trailer's last two bytes hold the block length, little-endian: 64000 is 0xFA00,
            // so the bytes are 0x00 and 0xFA. The request below sets the same two bytes.
            answer[5 + 13 + 12] = std::uint8_t(kBlock);
            answer[5 + 13 + 13] = std::uint8_t(kBlock >> 8);
            owner.conn.SendRaw(answer);
        }
    });
    Conn asker(port);
    Bytes request = owner.share;
    request.resize(5 + 14, 0);
    request[5 + 12] = std::uint8_t(kBlock);
    request[5 + 13] = std::uint8_t(kBlock >> 8);
    const Bytes frame = FrameBytes(DataRequest, request);
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int i = 0; i < window; ++i)
        asker.SendRaw(frame);
    int outstanding = window;
    std::size_t bytes = 0;
    while (outstanding > 0) {
        const qrv::Frame f = asker.Expect(DataAnswer);
        // Counts all but the first 19 bytes of each answer body, so only the block's data is
        // counted and the figure matches the baseline's payload share.
        bytes += f.body.size() - 5 - 14;
        --outstanding;
        if (Clock::now() < end) {
            asker.SendRaw(frame);
            ++outstanding;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    Bytes last = owner.share;
    last.push_back(0);
    asker.Send(DataRequest, last);  // passed on with a body the owner does not expect: it ends
    ownerThread.join();
    return double(bytes) / elapsed / 1e6;
}

// The baseline: the same bytes, in blocks of the same size, from a sender
// through a plain copying process step (read, write) to a receiver, all on
// this machine over loopback TCP.
double PlainCopy(double seconds, bool throughForwarder)
{
    // Binding port 0 lets the kernel choose a free port, which getsockname then reads back.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        Die("listen");
    const std::uint16_t port = ntohs(a.sin_port);

    std::atomic<bool> done{false};
    std::size_t received = 0;
    double elapsed = 0;
    std::thread receiverThread;
    std::thread forwarder;
    int sinkFd = -1;
    int sender = -1;
    if (throughForwarder) {
        // sender -> [listener: forwarder in] ... forwarder out -> [listener: sink]
        const int in = Connect(port);
        const int inPeer = ::accept(listener, nullptr, nullptr);
        const int out = Connect(port);
        sinkFd = ::accept(listener, nullptr, nullptr);
        sender = in;
        forwarder = std::thread([inPeer, out] {
            std::vector<std::uint8_t> buf(64 * 1024);
            for (;;) {
                const ssize_t n = ::recv(inPeer, buf.data(), buf.size(), 0);
                if (n <= 0)
                    break;
                WriteAll(out, buf.data(), std::size_t(n));
            }
            ::close(out);
            ::close(inPeer);
        });
    } else {
        sender = Connect(port);
        sinkFd = ::accept(listener, nullptr, nullptr);
    }
    const auto t0 = Clock::now();
    // The receiver stops its clock at end of stream, so the time covers every byte drained after
    // the sender stops. `received` and `elapsed` are read only after join.
    receiverThread = std::thread([&] {
        std::vector<std::uint8_t> buf(256 * 1024);
        for (;;) {
            const ssize_t n = ::recv(sinkFd, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            received += std::size_t(n);
        }
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    });
    // Blocks of kBlock + 19 bytes match the size of each relayed answer body, so both paths move
    // the same bytes per block.
    const Bytes block(kBlock + 19, 0x5A);
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end)
        WriteAll(sender, block.data(), block.size());
    ::shutdown(sender, SHUT_WR);
    receiverThread.join();
    if (forwarder.joinable())
        forwarder.join();
    ::close(sender);
    ::close(sinkFd);
    ::close(listener);
    done = true;
    // Count only the payload share of each block, as for the relay.
    return double(received) * kBlock / (kBlock + 19) / elapsed / 1e6;
}

void RaiseFileLimit(int needed)
{
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    // Raises the soft limit to the hard limit. The program dies only when even that is below what
    // the run needs.
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
    if (rlim_t(needed) > l.rlim_cur)
        Die("open-file limit " + std::to_string(l.rlim_cur) + " is below " + std::to_string(needed));
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint16_t port = 0;
    int pid = 0;
    int idle = 10000;
    double seconds = 3;
    // Options are read in key and value pairs. Unknown keys are skipped, and a trailing key
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--port")
            port = std::uint16_t(std::atoi(argv[i + 1]));
        else if (k == "--server-pid")
            pid = std::atoi(argv[i + 1]);
        else if (k == "--idle")
            idle = std::atoi(argv[i + 1]);
        else if (k == "--seconds")
            seconds = std::atof(argv[i + 1]);
    }
    if (port == 0 || pid == 0) {
        std::fprintf(stderr, "usage: server_load --port P --server-pid PID [--idle N] [--seconds S]\n");
        return 2;
    }
    // Leaves 64 descriptors beyond the idle connections for the later phases' sockets.
    RaiseFileLimit(idle + 64);

    std::vector<std::unique_ptr<Conn>> held;
    IdlePhase(port, pid, idle, held);
    std::printf("(the idle connections stay open for the phases below)\n");
    // The first call measures throughput with 128 requests in flight; the second, with a single
    // request, shows the time of one exchange.
    BrokerPhase(port, seconds, 4, 32);
    BrokerPhase(port, seconds, 1, 1);
    // The relay and its baseline take turns in short rounds, so that other
    // load on the machine weighs on both alike; the medians are reported.
    constexpr int kRounds = 5;
    // Each relay run and each plain copy gets half of `seconds`, so one round takes about twice
    // `seconds`.
    const double slice = seconds / 2;
    std::vector<double> relay3, relay16, forwarded, direct, ratio3, ratio16;
    for (int round = 0; round < kRounds; ++round) {
        relay3.push_back(RelayPhase(port, slice, 3));
        forwarded.push_back(PlainCopy(slice, true));
        relay16.push_back(RelayPhase(port, slice, 16));
        direct.push_back(PlainCopy(slice, false));
        ratio3.push_back(relay3.back() / forwarded.back());
        // Both relay figures are divided by the same round's forwarded copy, so each ratio
        // compares runs taken close together.
        ratio16.push_back(relay16.back() / forwarded.back());
    }
    // Sorts a copy and takes the middle element; with 5 rounds that is index 2.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("baseline, plain TCP copy through a read/write forwarder on this machine: %.0f MB/s "
                "(direct loopback stream without a hop: %.0f MB/s); medians of %d rounds\n",
                median(forwarded), median(direct), kRounds);
    std::printf("relay through the server: %.0f MB/s of file data, %.2f of the plain copy (%zu-byte blocks, "
                "3 requests outstanding, as the client keeps them)\n",
                median(relay3), median(ratio3), kBlock);
    std::printf("relay through the server: %.0f MB/s of file data, %.2f of the plain copy (%zu-byte blocks, "
                "16 requests outstanding)\n",
                median(relay16), median(ratio16), kBlock);
    std::printf("server RSS at the end: %ld KiB\n", RssKiB(pid));
    return 0;
}
