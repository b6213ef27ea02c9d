#pragma once
// ServerCounters: what the server has done and refused, for the log at
// shutdown, the tests and the benchmark. Written on the event-loop thread,
// readable from any thread (relaxed atomics: each figure on its own).

#include <atomic>
#include <cstdint>

namespace qrv {

struct ServerCounters {
    using Count = std::atomic<std::uint64_t>;

    Count connectionsOpened{0};
    Count connectionsClosed{0};
    Count connectionsRefused{0};  // over --max-connections
    Count badHeaders{0};          // frames whose header closed the connection
    Count ignoredFrames{0};       // unknown types, wrong body sizes, requests the sender may not make
    Count clientsAssigned{0};
    Count sharesRegistered{0};
    Count peersWanted{0};           // PeerWanted sent
    Count peersFound{0};            // PeerFound sent
    Count relayedRequests{0};
    Count relayedAnswers{0};
    Count sharesUnavailable{0};     // ShareUnavailable sent
    Count forgedDropped{0};         // offers and answers from a non-owner or with a foreign, unknown or expired tag
    Count undeliverable{0};         // the asking connection is gone
    Count lookupsThrottled{0};      // look-ups dropped by the per-connection limit
    Count readHolds{0};             // times a connection stopped being read for a full destination
    Count stalledClosed{0};         // connections closed because they did not take their data
    Count peakSendQueue{0};         // largest send queue of any connection, in bytes

    void NotePeakQueue(std::uint64_t bytes)
    {
        std::uint64_t seen = peakSendQueue.load(std::memory_order_relaxed);
        while (bytes > seen && !peakSendQueue.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
        }
    }
};

}  // namespace qrv
