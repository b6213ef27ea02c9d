/*
 * A test drives the fixture in a fixed order: StartTransfer builds the TransferConnect over the
 * managers made in SetUp and must run before Thread, StartDownload or ServingPeer, since they all
 * use m_transfer. StartDownload registers a download and waits until the transfer thread holds its
 * load. ServingPeer then plays the sharer's side of the handshake, and Serve feeds each request
 * through AnswerAs until Complete reports the download loaded. Server lazily accepts the client's
 * session connection on the listener, so session traffic can be checked separately from peer
 * traffic.
 */
#pragma once
// Helpers of the transfer tests: frames read and written by raw peers, a
// serving peer's answers computed from in-memory files, and a fixture with a
// transfer service over real managers whose session server is a raw socket
// played by the test.

#include "downloads/download_manager.h"
#include "session/session_configuration.h"
#include "session/session_connect.h"
#include "shares/share_manager.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"
#include "support/test_thread.h"
#include "transfer/peer_messages.h"
#include "transfer/transfer_connect.h"
#include "transfer/transfer_services.h"
#include "transfer/transfer_socket.h"
#include "transfer/transfer_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace qrv::test {

namespace fs = std::filesystem;
namespace Msg = PeerMessages;
using Bytes = std::vector<std::uint8_t>;

// Fixed value written into the 8-byte time field of every FileInfoAnswer built by AnswerAs.
inline constexpr std::int64_t kTime = 132000000000000000;

// ---------------------------------------------------------------- bytes

inline Bytes Le(std::uint64_t value, int width)
{
    // Little-endian encoding, low byte first: Le(0x0102, 2) yields {0x02, 0x01}.
    Bytes out;
    for (int i = 0; i < width; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
    return out;
}
inline std::uint64_t ReadLe(const Bytes& bytes, std::size_t at, int width)
{
    std::uint64_t value = 0;
    // Walks from the highest byte down, shifting the value left each step, so {0x02, 0x01} gives
    // 0x0102; bytes.at throws std::out_of_range if the body is too short.
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes.at(at + std::size_t(i));
    return value;
}
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}
inline Bytes IdBytes(const ShareId& id) { return Bytes(id.bytes.begin(), id.bytes.end()); }
inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Ids differ only in their first byte, so distinct n give distinct ids.
inline ShareId Id(std::uint8_t n) { return ShareId{{n, 7, 7, 7, 7}}; }

inline std::string Pattern(std::size_t size, int seed = 0)
{
    std::string data(size, '\0');
    // Deterministic for a given size and seed, with every byte in 0..252; i=0 gives 0 and i=1
    // gives 131 for seed 0, and the i/251 term shifts the sequence so it does not simply repeat
    // every 253 bytes.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = char((i * 131 + std::size_t(seed) * 17 + i / 251) % 253);
    return data;
}

// ---------------------------------------------------------------- frames

struct RawFrame {
    int type = -1;  // -1: none arrived (end of stream or timeout)
    Bytes body;
};

inline RawFrame ReadFrame(RawSocket& peer)
{
    // A short read of the 5-byte header or the body returns a default frame, so callers see type
    // -1 for end of stream or timeout.
    const Bytes head = peer.ReadExactly(5);
    if (head.size() != 5)
        return {};
    const auto header = ConnectSettings::MessageHeader::Decode(head.data());
    RawFrame frame;
    frame.body = peer.ReadExactly(header.BodyLength());
    if (frame.body.size() != header.BodyLength())
        return {};
    frame.type = header.type;
    return frame;
}

inline bool SendFrame(RawSocket& peer, std::uint8_t type, const Bytes& body = {})
{
    // False when the socket cannot send the whole frame.
    return peer.SendAll(FrameBytes(type, body));
}

// Nothing arrives for `ms` milliseconds (and the connection stays open).
inline bool Quiet(RawSocket& peer, int ms)
{
    pollfd p{peer.Fd(), POLLIN, 0};
    // poll returns 0 only on timeout; incoming data, a hangup or an error all make this false, so
    // a closed peer is not quiet and the following ReadFrame reports type -1.
    return ::poll(&p, 1, ms) == 0;
}

// ---------------------------------------------------------------- a serving peer in memory

struct PeerFile {
    std::string name;
    std::string content;
    bool directory = false;
};

inline Bytes DataRequestBody(std::uint32_t index, std::uint64_t offset, std::uint16_t count)
{
    // 14-byte body: index at 0, offset at 4, count at 12, the same offsets AnswerAs reads back.
    return Cat({Le(index, 4), Le(offset, 8), Le(count, 2)});
}

// What a sharer holding `files` answers to a request (inner bodies).
inline RawFrame AnswerAs(const std::vector<PeerFile>& files, int type, const Bytes& body)
{
    RawFrame answer;
    // Request types other than these three leave the answer's type at -1 and its body empty.
    if (type == Msg::FileCountRequest) {
        answer.type = Msg::FileCountAnswer;
        answer.body = Le(files.size(), 4);
    } else if (type == Msg::FileInfoRequest) {
        const auto index = std::uint32_t(ReadLe(body, 0, 4));
        // files.at throws when the requested index is out of range.
        const PeerFile& file = files.at(index);
        answer.type = Msg::FileInfoAnswer;
        // Layout: index (4), time (8), size (8, zero for directories), directory flag (1), then
        // the name with no terminator.
        answer.body = Cat({Le(index, 4), Le(std::uint64_t(kTime), 8), Le(file.directory ? 0 : file.content.size(), 8),
                           Bytes{std::uint8_t(file.directory ? 1 : 0)}, TextBytes(file.name)});
    } else if (type == Msg::DataRequest) {
        const auto index = std::uint32_t(ReadLe(body, 0, 4));
        const auto offset = std::size_t(ReadLe(body, 4, 8));
        const auto count = std::size_t(ReadLe(body, 12, 2));
        const std::string& content = files.at(index).content;
        // Both ends are clamped to the content: with 10 bytes, offset 8 and count 5 give begin 8
        // and n 2, while offset 20 gives begin 10 and n 0, an answer with no data.
        const std::size_t begin = std::min(offset, content.size());
        const std::size_t n = std::min(count, content.size() - begin);
        answer.type = Msg::DataAnswer;
        // The offset is echoed as requested, not the clamped begin.
        answer.body = Cat({Le(index, 4), Le(offset, 8), Le(n, 2),
                           Bytes(content.begin() + std::ptrdiff_t(begin), content.begin() + std::ptrdiff_t(begin + n))});
    }
    return answer;
}

// ---------------------------------------------------------------- services

class TestServices : public TransferServices {
public:
    // Each getter hands back the pointer the fixture set, which is empty before SetUp and after
    // TearDown.
    std::shared_ptr<SessionConnect> GetSessionConnect() const override { return session; }
    std::shared_ptr<ShareManager> GetShareManager() const override { return shares; }
    std::shared_ptr<DownloadManager> GetDownloadManager() const override { return downloads; }

    std::shared_ptr<SessionConnect> session;
    std::shared_ptr<ShareManager> shares;
    std::shared_ptr<DownloadManager> downloads;
};

// A transfer service on loopback whose session server is the raw socket
// m_server, accepted on first use.
class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // m_dir is declared before m_target, so both paths are ready here.
        auto config = std::make_shared<SessionConfiguration>(m_dir / "client");
        config->SetClientId(4242);
        // The session server address is the test's own listener, so the client's session
        // connection arrives at m_listener.
        m_services.session = std::make_shared<SessionConnect>(config, ServerAddress{"127.0.0.1", m_listener.Port()});
        m_services.shares = std::make_shared<ShareManager>(m_dir / "shares");
        m_services.downloads = std::make_shared<DownloadManager>(m_dir / "download");
    }
    void TearDown() override
    {
        // The transfer is released first, then the managers in reverse order of creation.
        m_transfer.reset();
        m_services.downloads.reset();
        m_services.shares.reset();
        m_services.session.reset();
    }

    static TransferSettings QuietSettings()
    {
        TransferSettings settings;
        settings.scanInterval = std::chrono::hours(1);  // the test starts loads itself
        settings.listenAddress = "127.0.0.1";
        // StartTransfer requires the resulting Port() to be nonzero.
        settings.firstPort = 0;
        settings.advertisedAddresses = std::vector<std::string>{};
        return settings;
    }
    void StartTransfer(TransferSettings settings = QuietSettings())
    {
        m_transfer = std::make_shared<TransferConnect>(m_services, std::move(settings));
        // Makes the transfer the session's peer handler.
        m_services.session->SetPeerHandler(m_transfer);
        // A failed ASSERT only returns from this helper; the calling test keeps running.
        ASSERT_NE(m_transfer->Port(), 0);
    }
    TransferThread& Thread() { return m_transfer->Thread(); }
    DownloadManager& Downloads() { return *m_services.downloads; }

    // The client's connection to the session server, after its Greeting.
    RawSocket& Server()
    {
        // Accept blocks until the client connects, and the Greeting frame (type 6) is consumed
        // here so callers never see it.
        if (!m_server.Valid()) {
            m_server = m_listener.Accept();
            EXPECT_TRUE(m_server.Valid());
            EXPECT_EQ(ReadFrame(m_server).type, 6);  // Greeting
        }
        return m_server;
    }
    // The next frame from the client to the server that is not a ShareRequest.
    RawFrame NextRelayed()
    {
        for (;;) {
            RawFrame frame = ReadFrame(Server());
            // ShareRequest frames (type 9) are skipped; a frame of type -1 is returned, so the
            // loop ends when the stream ends.
            if (frame.type != 9)
                return frame;
        }
    }

    // Creates a download and starts its load at once.
    void StartDownload(const ShareId& id)
    {
        // The target directory must exist before Create is given its path.
        fs::create_directories(m_target);
        ASSERT_TRUE(Downloads().Create(id, m_target.string()));
        m_transfer->StartLoadNow(id);
        ASSERT_TRUE(WaitUntil([&] { return Thread().HasLoad(id); }));
    }

    // A raw sharer connecting to the client: hello, the client's wanted
    // list, the offer, and the client's SelectShare.
    RawSocket ServingPeer(const ShareId& id)
    {
        // Handshake order: PeerHello, the client's WantedShares, a single offered id, then a
        // SelectShare that must name that same id.
        RawSocket peer = RawSocket::Connect(m_transfer->Port());
        EXPECT_TRUE(peer.Valid());
        SendFrame(peer, Msg::PeerHello);
        const RawFrame wanted = ReadFrame(peer);
        EXPECT_EQ(wanted.type, Msg::WantedShares);
        SendFrame(peer, Msg::OfferedShares, IdBytes(id));
        const RawFrame select = ReadFrame(peer);
        EXPECT_EQ(select.type, Msg::SelectShare);
        EXPECT_EQ(select.body, IdBytes(id));
        return peer;
    }

    // Answers every request on `peer` from `files` until the download is
    // complete or the peer goes.
    void Serve(RawSocket& peer, const std::vector<PeerFile>& files, const ShareId& id)
    {
        // kWaitLimit bounds the loop so a stalled download cannot hang the test.
        const auto end = std::chrono::steady_clock::now() + kWaitLimit;
        while (!Complete(id) && std::chrono::steady_clock::now() < end) {
            // Polling in 50 ms steps lets the completion check run again while the client is
            // silent.
            if (Quiet(peer, 50))
                continue;
            const RawFrame request = ReadFrame(peer);
            // The peer closed or a read came up short, so serving stops.
            if (request.type < 0)
                return;
            const RawFrame answer = AnswerAs(files, request.type, request.body);
            if (!SendFrame(peer, std::uint8_t(answer.type), answer.body))
                return;
        }
    }

    bool Complete(const ShareId& id)
    {
        bool hasloaded = false, paused = false, problem = false;
        // False when GetState finds no such download, whatever the flags hold.
        return Downloads().GetState(id, hasloaded, paused, problem) && hasloaded;
    }
    bool Problem(const ShareId& id)
    {
        bool hasloaded = false, paused = false, problem = false;
        return Downloads().GetState(id, hasloaded, paused, problem) && problem;
    }

    TempDir m_dir;
    fs::path m_target = m_dir / "target";
    // The listener exists at construction, before SetUp reads its port.
    RawSocket m_listener = RawSocket::Listen();
    RawSocket m_server;
    TestServices m_services;
    std::shared_ptr<TransferConnect> m_transfer;
};

}  // namespace qrv::test
