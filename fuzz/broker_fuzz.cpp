// The server's dispatch of client messages (Broker) among three client
// connections, with a real store. Every frame the server writes back is read
// and must be a valid frame. The server hands out random identifiers and
// tags, which a fuzzer can't guess, so a message may ask to have them put
// in: the newest client identifier assigned, the newest tag this connection
// received, the newest share identifier registered.
//
// Input: messages [control 1][type 1][length 2, little-endian][body], the
// length cut to what is left. control: bits 0-1 the connection (mod 3);
// bit 2 puts the client identifier at body offset 0; bit 3 the tag at
// offset 0; bit 4 the share identifier at offset 0 (requests) or 8
// (offers and answers).

#include "fuzz_support.h"
#include "net/frame_reader.h"
#include "server/broker.h"
#include "server/message_types.h"
#include "server/server_connection.h"
#include "server/server_store.h"

#include <boost/asio/io_context.hpp>

#include <array>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace qrv;
namespace asio = boost::asio;
namespace Msg = ServerMessage;

constexpr int kConnections = 3;

struct Harness : ConnectionOwner {
    Harness(const std::filesystem::path& storePath)
        : store(storePath), broker(store, counters, connections, std::chrono::minutes(1))
    {
        for (int i = 0; i < kConnections; ++i) {
            int fds[2];
            QRV_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0);
            asio::ip::tcp::socket socket(io);
            socket.assign(asio::ip::tcp::v4(), fds[0]);
            clientEnds[i] = fds[1];
            ends[i] = std::make_shared<ServerConnection>(std::move(socket), std::uint64_t(i + 1), *this, scratch, limits);
            connections.emplace(std::uint64_t(i + 1), ends[i]);
        }
    }
    ~Harness()
    {
        for (auto& end : ends)
            end->Close("input done");
        io.poll();
        for (int fd : clientEnds)
            ::close(fd);
    }

    void OnFrame(const std::shared_ptr<ServerConnection>& from, Frame frame) override
    {
        broker.OnFrame(from, std::move(frame));
    }
    void OnClosed(const std::shared_ptr<ServerConnection>& connection, const std::string&) override
    {
        broker.OnClosed(*connection);
        connections.erase(connection->Serial());
    }

    // Reads what the server wrote to each client and notes what it handed out.
    void ReadReplies()
    {
        io.poll();
        for (int i = 0; i < kConnections; ++i) {
            std::uint8_t buffer[65536];
            for (;;) {
                const ssize_t n = ::read(clientEnds[i], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::size_t at = 0;
                while (at < std::size_t(n)) {
                    at += readers[i].Feed({buffer + at, std::size_t(n) - at});
                    QRV_FUZZ_CHECK(!readers[i].Failed());
                    if (readers[i].HasFrame())
                        Note(i, readers[i].Take());
                }
            }
        }
        io.poll();
    }

    void Note(int connection, const Frame& frame)
    {
        const auto& body = frame.body;
        switch (frame.header.type) {
        case Msg::ClientIdAssigned:
            QRV_FUZZ_CHECK(body.size() == Msg::kClientIdSize);
            std::memcpy(clientId.data(), body.data(), clientId.size());
            break;
        case Msg::ShareRegistered:
            QRV_FUZZ_CHECK(body.size() == Msg::kShareIdSize);
            std::memcpy(shareId.data(), body.data(), shareId.size());
            break;
        case Msg::PeerWanted:
        case Msg::FileCountRequest:
        case Msg::FileInfoRequest:
        case Msg::DataRequest:
            // To the owner: tag, then the share.
            QRV_FUZZ_CHECK(body.size() >= Msg::kTagSize + Msg::kShareIdSize);
            std::memcpy(tags[connection].data(), body.data(), Msg::kTagSize);
            break;
        default:
            break;
        }
    }

    void Deliver(std::uint8_t control, std::uint8_t type, std::vector<std::uint8_t> body)
    {
        const auto put = [&](std::size_t offset, const std::uint8_t* bytes, std::size_t n) {
            if (body.size() >= offset + n)
                std::memcpy(body.data() + offset, bytes, n);
        };
        const int index = (control & 3) % kConnections;
        if (control & 4)
            put(0, clientId.data(), clientId.size());
        if (control & 8)
            put(0, tags[index].data(), Msg::kTagSize);
        if (control & 16) {
            const bool fromOwner = type == Msg::PeerOffer || (type >= Msg::FileCountAnswer && type <= Msg::ShareUnavailable &&
                                                              type != Msg::FileInfoRequest && type != Msg::DataRequest);
            put(fromOwner ? Msg::kTagSize : 0, shareId.data(), shareId.size());
        }
        const auto& from = ends[index];
        if (from->IsClosed())
            return;
        Frame frame;
        frame.header.type = type;
        frame.header.length = std::uint16_t(ConnectSettings::MessageHeader::kSize + body.size());
        frame.body = std::move(body);
        broker.OnFrame(from, std::move(frame));
        ReadReplies();
    }

    asio::io_context io;
    ServerStore store;
    ServerCounters counters;
    Broker::Connections connections;
    Broker broker;
    ConnectionLimits limits;
    std::array<std::uint8_t, 65536> scratch{};
    std::array<std::shared_ptr<ServerConnection>, kConnections> ends;
    std::array<int, kConnections> clientEnds{};
    std::array<FrameReader, kConnections> readers;
    std::array<std::uint8_t, Msg::kClientIdSize> clientId{};
    std::array<std::uint8_t, Msg::kShareIdSize> shareId{};
    std::array<std::array<std::uint8_t, Msg::kTagSize>, kConnections> tags{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto storePath = fuzz::ScratchFolder() / "server.db";
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(storePath.string() + suffix);
    Harness harness(storePath);
    std::size_t at = 0;
    while (size - at >= 4) {
        const std::uint8_t control = data[at];
        const std::uint8_t type = data[at + 1];
        std::size_t length = std::size_t(data[at + 2] | data[at + 3] << 8);
        at += 4;
        length = std::min({length, size - at, ConnectSettings::MessageHeader::kMaxBody});
        harness.Deliver(control, type, std::vector<std::uint8_t>(data + at, data + at + length));
        at += length;
    }
    return 0;
}
