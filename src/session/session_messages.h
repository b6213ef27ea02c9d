#pragma once
// Message types of the connection to the session server, and the relayed
// peer messages it carries.

#include <cstdint>

namespace qrv::SessionMessages {

inline constexpr std::uint8_t ClientIdRequest = 0;
inline constexpr std::uint8_t ClientIdAssigned = 1;
inline constexpr std::uint8_t InitSignal = 2;
inline constexpr std::uint8_t ShareRegisterRequest = 3;
inline constexpr std::uint8_t ShareRegistered = 4;
inline constexpr std::uint8_t Greeting = 6;
inline constexpr std::uint8_t Ignored = 7;
inline constexpr std::uint8_t ShareRequest = 9;
inline constexpr std::uint8_t PeerWanted = 10;
inline constexpr std::uint8_t PeerOffer = 11;
inline constexpr std::uint8_t PeerFound = 12;
// Relayed requests (downloading side to serving side) and answers.
inline constexpr std::uint8_t FileCountRequest = 19;
inline constexpr std::uint8_t FileCountAnswer = 20;
inline constexpr std::uint8_t FileInfoRequest = 21;
inline constexpr std::uint8_t FileInfoAnswer = 22;
inline constexpr std::uint8_t DataRequest = 23;
inline constexpr std::uint8_t DataAnswer = 24;
inline constexpr std::uint8_t DataRefused = 25;
inline constexpr std::uint8_t ShareUnavailable = 26;

inline constexpr std::size_t kRequesterTagSize = 8;

}  // namespace qrv::SessionMessages
