/*
 * Numbering shared by both ends of the session connection, plus the fixed byte sizes of tags and
 * identifiers carried in frames.
 */
#pragma once
// Frame types on the session connection, as both sides number them.

#include <cstdint>

namespace qrv::ServerMessage {

// Gaps in the numbering are part of the wire format, so existing values must not be renumbered.
enum Type : std::uint8_t {
    ClientIdRequest = 0,
    ClientIdAssigned = 1,
    InitSignal = 2,
    ShareRegisterRequest = 3,
    ShareRegistered = 4,
    Greeting = 6,
    ShareRequest = 9,
    PeerWanted = 10,
    PeerOffer = 11,
    PeerFound = 12,
    FileCountRequest = 19,
    FileCountAnswer = 20,
    FileInfoRequest = 21,
    FileInfoAnswer = 22,
    DataRequest = 23,
    DataAnswer = 24,
    DataRefused = 25,
    ShareUnavailable = 26,
};

// Matches the eight bytes of RequesterTag.
constexpr std::size_t kTagSize = 8;
constexpr std::size_t kShareIdSize = 5;
constexpr std::size_t kClientIdSize = 8;

}  // namespace qrv::ServerMessage
