/*
 * Tests MessageSocket framing over a real loopback connection: a RecordingSocket run on a test
 * thread faces a raw peer that writes and reads bytes directly. Receive tests check that whole
 * messages come out however the bytes are split, that a bad header closes the connection after
 * delivering the good messages before it, and how many messages one receive notification delivers.
 * Send tests check that SendFrame joins its body parts into one frame, that frames queued before
 * connecting go out in order, that partial writes resume exactly and that frames from several
 * threads never interleave. Flow tests check that reading pauses while the send queue is above
 * kSendQueueLimit and resumes once the peer drains it.
 */
#include "net/message_socket.h"

#include "net/frame_reader.h"
#include "socket_test_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <map>
#include <thread>

namespace qrv {
namespace {

using test::ConnectedPair;
using test::ConnectToRawPeer;
using test::FrameBytes;
using test::Received;
using test::RecordingSocket;
using test::RunOn;
using test::WaitUntil;
using Bytes = std::vector<std::uint8_t>;
using MessageHeader = ConnectSettings::MessageHeader;

Bytes Pattern(std::size_t size, std::uint8_t seed)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = std::uint8_t(seed + i * 7 + i / 251);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

MessageHeader TypeHeader(std::uint8_t type)
{
    MessageHeader h;
    h.type = type;
    h.length = 0;  // SendFrame fills in marker and length
    h.marker = 0;
    return h;
}

// Cuts bytes into pieces of the given sizes (the last size repeats).
std::vector<Bytes> Pieces(const Bytes& bytes, std::vector<std::size_t> sizes)
{
    std::vector<Bytes> out;
    std::size_t pos = 0, i = 0;
    while (pos < bytes.size()) {
        // With sizes {1,1,1,1,1,7,50,13} on a 305-byte frame, the header comes as five 1-byte
        // pieces, then 7 and 50 bytes, then eighteen 13-byte pieces and a last one of 9.
        const std::size_t n = std::min(sizes[std::min(i++, sizes.size() - 1)], bytes.size() - pos);
        out.emplace_back(bytes.begin() + std::ptrdiff_t(pos), bytes.begin() + std::ptrdiff_t(pos + n));
        pos += n;
    }
    return out;
}

// One receive scenario: the raw writes the peer makes, the type and body of each message the
// socket must deliver, and whether the connection must end.
struct ReceiveCase {
    const char* name;
    std::vector<Bytes> sends;  // each written separately, with a pause between
    std::vector<std::pair<std::uint8_t, Bytes>> expected;
    // When true, the peer must read end of stream and the socket reach StateClosed; when false,
    // the socket must still be connected after delivering `expected`.
    bool closes;
};

std::vector<ReceiveCase> ReceiveCases()
{
    const Bytes body300 = Pattern(300, 3);
    const Bytes sevenFrame{0x01, 0x00, 0x0A, 0x00, 0x07, 'a', 'b', 'c', 'd', 'e'};
    // FrameBytes(2, body300) is 305 bytes, cut so that every header byte arrives in its own write.
    auto oneByteHeader = Pieces(FrameBytes(2, body300), {1, 1, 1, 1, 1, 7, 50, 13});
    return {
        {"five-byte message has no body", {{0x01, 0x00, 0x05, 0x00, 0x03}}, {{3, {}}}, false},
        {"type 7 with a five-byte body", {sevenFrame}, {{7, {'a', 'b', 'c', 'd', 'e'}}}, false},
        {"header one byte per read, body in pieces", oneByteHeader, {{2, body300}}, false},
        {"length 4 closes", {{0x01, 0x00, 0x04, 0x00, 0x09}}, {}, true},
        {"marker bytes 00 01 close", {Concat({{0x00, 0x01, 0x0A, 0x00, 0x07}, Bytes(5, 1)})}, {}, true},
        {"messages before a bad header are delivered", {Concat({FrameBytes(4, {9}), {0x02, 0x00, 0x05, 0x00, 0x01}})},
         {{4, {9}}}, true},
    };
}

TEST(MessageSocket, ReceivesWholeMessagesAndClosesOnABadHeader)
{
    test::TestThread thread;
    for (const auto& c : ReceiveCases()) {
        SCOPED_TRACE(c.name);
        ConnectedPair pair = ConnectToRawPeer(thread);
        // No-delay plus a 2 ms pause between writes makes each entry of `sends` likely to arrive
        // in a read of its own, so split headers really reach the socket split.
        pair.peer.SetNoDelay();
        for (const auto& bytes : c.sends) {
            ASSERT_TRUE(pair.peer.SendAll(bytes));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (c.closes) {
            EXPECT_TRUE(pair.peer.ReadsEndOfStream());
            EXPECT_TRUE(pair.socket->WaitState(StateClosed));
        } else {
            ASSERT_TRUE(pair.socket->WaitMessages(c.expected.size()));
        }
        test::Drain(thread);
        const auto messages = pair.socket->Messages();
        ASSERT_EQ(messages.size(), c.expected.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].type, c.expected[i].first);
            EXPECT_EQ(messages[i].body, c.expected[i].second);
            // The socket must pass a null body exactly when the body is empty, which
            // RecordingSocket records as bodyNull.
            EXPECT_EQ(messages[i].bodyNull, c.expected[i].second.empty());
        }
        EXPECT_EQ(pair.socket->GetState(), c.closes ? StateClosed : StateConnected);
        // Closed on its owning thread before the next case connects a new pair on the same
        // TestThread.
        RunOn(thread, [&] { pair.socket->Close(); });
    }
}

TEST(MessageSocket, ThreeMessagesInOneReadArriveInOneNotificationInOrder)
{
    test::TestThread thread;
    ConnectedPair pair = ConnectToRawPeer(thread);
    ASSERT_TRUE(pair.peer.SendAll(Concat({FrameBytes(1, {1}), FrameBytes(2), FrameBytes(3, {3, 3, 3})})));
    ASSERT_TRUE(pair.socket->WaitMessages(3));
    const auto messages = pair.socket->Messages();
    ASSERT_EQ(messages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].type, i + 1);
        // Each message is stamped with the count of receive notifications so far, so equal stamps
        // mean all three came out of one notification.
        EXPECT_EQ(messages[i].notification, messages[0].notification);
    }
}

TEST(MessageSocket, FramesQueuedBeforeTheConnectionGoOutInOrderOnceConnected)
{
    test::TestThread thread;
    const Bytes a = Pattern(100, 1), b = Pattern(30, 2), tail = Pattern(40, 3);
    const std::array<std::uint8_t, 8> block8{1, 2, 3, 4, 5, 6, 7, 8};
    const std::array<std::uint8_t, 5> block5{9, 10, 11, 12, 13};
    std::size_t queuedBeforeConnect = 0;
    // The prepare hook runs before Connect, so these frames can only be queued, and the queue size
    // is read before any byte is sent.
    ConnectedPair pair = ConnectToRawPeer(thread, [&](RecordingSocket& s) {
        s.SendFrame(TypeHeader(10), a.data(), std::uint32_t(a.size()));
        // A null part of length 0 adds nothing: frame 11 is a bare header, and frames 13 and 15
        // carry only their other parts.
        s.SendFrame(TypeHeader(11), nullptr, 0);
        s.SendFrame(TypeHeader(12), a.data(), std::uint32_t(a.size()), b.data(), std::uint32_t(b.size()));
        s.SendFrame(TypeHeader(13), b.data(), std::uint32_t(b.size()), nullptr, 0);
        s.SendFrame(TypeHeader(14), block8, block5, tail.data(), std::uint32_t(tail.size()));
        s.SendFrame(TypeHeader(15), block8, block5, nullptr, 0);
        queuedBeforeConnect = s.SendQueueBytes();
    });
    const Bytes expected = Concat({FrameBytes(10, a), FrameBytes(11), FrameBytes(12, Concat({a, b})), FrameBytes(13, b),
                                   FrameBytes(14, Concat({Bytes(block8.begin(), block8.end()),
                                                          Bytes(block5.begin(), block5.end()), tail})),
                                   FrameBytes(15, Concat({Bytes(block8.begin(), block8.end()),
                                                          Bytes(block5.begin(), block5.end())}))});
    // Equality shows the queue holds each frame's full encoding, five-byte header included, and
    // nothing else.
    EXPECT_EQ(queuedBeforeConnect, expected.size());
    EXPECT_EQ(pair.peer.ReadExactly(expected.size()), expected);
    EXPECT_TRUE(WaitUntil([&] { return pair.socket->SendQueueBytes() == 0; }));
}

// A small send buffer and a peer that reads slowly force partial writes.
void ShrinkBuffers(RecordingSocket& s) { s.SetSendBufferSize(4096); }
// Set on the listener so the accepted peer inherits it.
void ShrinkPeerBuffer(test::RawSocket& listener) { listener.SetReceiveBuffer(4096); }

TEST(MessageSocket, APartialWriteResumesAtTheFirstUnwrittenByte)
{
    test::TestThread thread;
    ConnectedPair pair = ConnectToRawPeer(thread, ShrinkBuffers, ShrinkPeerBuffer);
    const Bytes big1 = Pattern(60000, 11), big2 = Pattern(65530, 12), small = Pattern(3, 13);
    // The three frames total 60005 + 65535 + 8 = 125548 bytes, far beyond the 4096-byte buffers;
    // on the owning thread the queue is read right after SendFrame, before later writes can drain
    // it.
    const std::size_t leftAfterSend = RunOn(thread, [&] {
        pair.socket->SendFrame(TypeHeader(1), big1.data(), std::uint32_t(big1.size()));
        pair.socket->SendFrame(TypeHeader(2), big2.data(), std::uint32_t(big2.size()));
        pair.socket->SendFrame(TypeHeader(3), small.data(), std::uint32_t(small.size()));
        return pair.socket->SendQueueBytes();
    });
    EXPECT_GT(leftAfterSend, 0u);  // the socket did not take it all at once
    const Bytes expected = Concat({FrameBytes(1, big1), FrameBytes(2, big2), FrameBytes(3, small)});
    Bytes got;
    while (got.size() < expected.size()) {
        // Reading 1000 bytes at a time with short pauses makes the socket write many times, each
        // resuming mid-frame; equality with the joined frames rules out both skipped and repeated
        // bytes.
        const Bytes piece = pair.peer.ReadExactly(std::min<std::size_t>(1000, expected.size() - got.size()));
        if (piece.empty())
            break;
        got.insert(got.end(), piece.begin(), piece.end());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(pair.socket->SendQueueBytes(), 0u);
}

TEST(MessageSocket, ThreadsSendingAtOnceNeverInterleaveTheirFrames)
{
    test::TestThread thread;
    ConnectedPair pair = ConnectToRawPeer(thread, ShrinkBuffers, ShrinkPeerBuffer);
    constexpr int kFrames = 300;
    constexpr std::size_t kBody = 700;
    auto sendAll = [&](std::uint8_t sender) {
        for (int i = 0; i < kFrames; ++i) {
            // Each body opens with the sender and a 16-bit little-endian sequence number, then 700
            // bytes of the sender's id, so a frame torn by another thread's bytes shows up in its
            // length, fill or sequence.
            const std::array<std::uint8_t, 5> head{sender, std::uint8_t(i), std::uint8_t(i >> 8), 0, 0};
            const Bytes rest(kBody, sender);
            pair.socket->SendFrame(TypeHeader(sender), head.data(), 5, rest.data(), std::uint32_t(rest.size()));
        }
    };
    std::thread first(sendAll, std::uint8_t(1));
    std::thread second(sendAll, std::uint8_t(2));
    ASSERT_TRUE(thread.Post([&] { sendAll(3); }));  // the owning thread sends too

    // Header, 5-byte head and 700-byte rest make 710 bytes, so three senders of 300 frames give
    // 639000.
    const std::size_t frameSize = 5 + 5 + kBody;
    const Bytes stream = pair.peer.ReadExactly(3 * kFrames * frameSize);
    first.join();
    second.join();
    ASSERT_EQ(stream.size(), 3 * kFrames * frameSize);

    FrameReader reader;
    std::map<int, int> next;  // sender -> next sequence number
    std::size_t pos = 0;
    while (pos < stream.size()) {
        // pos advances by what Feed took, and the loop takes any finished frame before feeding the
        // rest.
        pos += reader.Feed({stream.data() + pos, stream.size() - pos});
        ASSERT_FALSE(reader.Failed());
        if (!reader.HasFrame())
            continue;
        const Frame frame = reader.Take();
        const std::uint8_t sender = frame.header.type;
        ASSERT_EQ(frame.body.size(), 5 + kBody);
        ASSERT_EQ(frame.body[0], sender);
        // One sender's sequence numbers must rise 0, 1, 2, ...; frames from different senders may
        // mix but none may be reordered.
        EXPECT_EQ(frame.body[1] | frame.body[2] << 8, next[sender]++);
        EXPECT_TRUE(std::all_of(frame.body.begin() + 5, frame.body.end(), [&](auto b) { return b == sender; }));
    }
    // Each count reaching kFrames shows no frame was lost.
    EXPECT_EQ(next, (std::map<int, int>{{1, kFrames}, {2, kFrames}, {3, kFrames}}));
}

TEST(MessageSocket, AHardSendErrorInTheMiddleOfAMessageClosesTheConnection)
{
    test::TestThread thread;
    ConnectedPair pair = ConnectToRawPeer(thread, ShrinkBuffers, ShrinkPeerBuffer);
    const Bytes big = Pattern(65000, 5);
    const std::size_t left = RunOn(thread, [&] {
        pair.socket->SendFrame(TypeHeader(1), big.data(), std::uint32_t(big.size()));
        return pair.socket->SendQueueBytes();
    });
    ASSERT_GT(left, 0u);  // part of the frame is out, the rest waits
    // Writing now fails for good (EPIPE): the rest of the frame can never follow.
    RunOn(thread, [&] { ::shutdown(pair.socket->NativeHandle(), SHUT_WR); });
    EXPECT_TRUE(pair.socket->WaitState(StateClosed));
    // After the write side is shut down, the socket must close and drop the unsent tail of the
    // frame rather than keep it queued.
    EXPECT_EQ(pair.socket->SendQueueBytes(), 0u);
}

TEST(MessageSocket, AHandlerThatThrowsClosesThatConnectionOnly)
{
    test::TestThread thread;
    ConnectedPair pair = ConnectToRawPeer(thread, [](RecordingSocket& s) {
        // Throws only for type 9, letting other messages through.
        s.onMessage = [](RecordingSocket&, const Received& m) {
            if (m.type == 9)
                throw ConnectSettings::ConnectException();
        };
    });
    ConnectedPair other = ConnectToRawPeer(thread);
    // The type 1 message follows in the same write but must never be delivered, because the throw
    // closes the connection first.
    ASSERT_TRUE(pair.peer.SendAll(Concat({FrameBytes(9, {1, 2}), FrameBytes(1)})));
    EXPECT_TRUE(pair.peer.ReadsEndOfStream());
    ASSERT_TRUE(pair.socket->WaitState(StateClosed));
    test::Drain(thread);
    const auto messages = pair.socket->Messages();
    ASSERT_EQ(messages.size(), 1u);  // delivered once, never again
    EXPECT_EQ(messages[0].type, 9);

    // The thread and its other connections go on.
    ASSERT_TRUE(other.peer.SendAll(FrameBytes(5)));
    // A second connection on the same thread still receives and stays connected, so the exception
    // affected only the socket that threw.
    ASSERT_TRUE(other.socket->WaitMessages(1));
    EXPECT_EQ(other.socket->GetState(), StateConnected);
}

TEST(MessageSocket, StopsReadingWhileItsSendQueueIsAboveTheLimitAndResumesWhenItDrains)
{
    test::TestThread thread;
    constexpr int kRequests = 100;
    const Bytes answer = Pattern(60000, 21);
    // Every request is answered with a large frame, as a serving peer does.
    ConnectedPair pair = ConnectToRawPeer(
        thread,
        [&](RecordingSocket& s) {
            ShrinkBuffers(s);
            // Each 1-byte request queues a 60005-byte answer on the socket's own thread.
            s.onMessage = [&](RecordingSocket& self, const Received&) {
                self.SendFrame(TypeHeader(2), answer.data(), std::uint32_t(answer.size()));
            };
        },
        ShrinkPeerBuffer);
    Bytes requests;
    for (int i = 0; i < kRequests; ++i) {
        const auto f = FrameBytes(1);
        requests.insert(requests.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(pair.peer.SendAll(requests));  // and reads nothing yet

    // The peer reads nothing, so a few answers push the queue past kSendQueueLimit.
    ASSERT_TRUE(WaitUntil([&] { return pair.socket->SendQueueBytes() > MessageSocket::kSendQueueLimit; }));
    test::Drain(thread);
    // The pause between drains gives the socket a chance to read more; had reading not stopped,
    // all 100 requests would be handled by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test::Drain(thread);
    const std::size_t heldAt = pair.socket->Messages().size();
    EXPECT_LT(heldAt, std::size_t(kRequests));
    // The test allows the queue to exceed the limit by at most one answer frame.
    EXPECT_LE(pair.socket->SendQueueBytes(), MessageSocket::kSendQueueLimit + answer.size() + 5);

    // The peer reads: the queue drains, reading resumes, every request is answered.
    const Bytes expected = FrameBytes(2, answer);
    // Each answer read drains the queue; all 100 answers can appear only if reading resumes and
    // every request is read.
    for (int i = 0; i < kRequests; ++i)
        ASSERT_EQ(pair.peer.ReadExactly(expected.size()), expected) << "answer " << i;
    EXPECT_EQ(pair.socket->Messages().size(), std::size_t(kRequests));
}

TEST(MessageSocket, DeliversABoundedNumberOfMessagesPerNotificationAndLetsOtherWorkRun)
{
    test::TestThread thread;
    constexpr int kMessages = 200;
    // -1 marks that the posted task has not run yet.
    std::atomic<int> seenByOtherWork{-1};
    ConnectedPair pair = ConnectToRawPeer(thread, [&](RecordingSocket& s) {
        // While the first message is handled, a task is posted; the message count it sees when it
        // runs shows how many were delivered before other work on the thread got a turn.
        s.onMessage = [&](RecordingSocket& self, const Received&) {
            if (self.Messages().size() == 1)  // other work that arrives meanwhile
                self.Owner().Post([&] { seenByOtherWork = int(self.Messages().size()); });
        };
    });
    Bytes stream;
    for (int i = 0; i < kMessages; ++i) {
        // Two hundred bodyless frames of types 0 to 199, so each type is also its index for the
        // order check.
        const auto f = FrameBytes(std::uint8_t(i));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(pair.peer.SendAll(stream));
    ASSERT_TRUE(pair.socket->WaitMessages(kMessages));
    const auto messages = pair.socket->Messages();
    std::map<int, int> perNotification;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].type, std::uint8_t(i));
        ++perNotification[messages[i].notification];
    }
    for (const auto& [notification, count] : perNotification)
        EXPECT_LE(count, MessageSocket::kMessagesPerNotification);
    // The task must run after the first message and no later than one batch of
    // kMessagesPerNotification, showing the socket yields after a bounded batch.
    EXPECT_GE(seenByOtherWork.load(), 1);
    EXPECT_LE(seenByOtherWork.load(), MessageSocket::kMessagesPerNotification);
}

}  // namespace
}  // namespace qrv
