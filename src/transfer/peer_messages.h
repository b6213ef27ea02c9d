#pragma once
// Message types and body layouts of the peer protocol. Types 19 to 26 are
// the same numbers that travel relayed through the session server.

#include "session/session_messages.h"

#include <cstddef>
#include <cstdint>

namespace qrv::PeerMessages {

inline constexpr std::uint8_t PeerHello = 15;
inline constexpr std::uint8_t WantedShares = 16;
inline constexpr std::uint8_t OfferedShares = 17;
inline constexpr std::uint8_t SelectShare = 18;
inline constexpr std::uint8_t FileCountRequest = SessionMessages::FileCountRequest;
inline constexpr std::uint8_t FileCountAnswer = SessionMessages::FileCountAnswer;
inline constexpr std::uint8_t FileInfoRequest = SessionMessages::FileInfoRequest;
inline constexpr std::uint8_t FileInfoAnswer = SessionMessages::FileInfoAnswer;
inline constexpr std::uint8_t DataRequest = SessionMessages::DataRequest;
inline constexpr std::uint8_t DataAnswer = SessionMessages::DataAnswer;
inline constexpr std::uint8_t DataRefused = SessionMessages::DataRefused;
inline constexpr std::uint8_t ShareUnavailable = SessionMessages::ShareUnavailable;

inline constexpr std::size_t kShareIdSize = 5;
// FileInfoAnswer: index 4, time 8, size 8, folder flag 1, then the name.
inline constexpr std::size_t kFileInfoFixedSize = 21;
// DataRequest, and the echo in front of DataAnswer and DataRefused: index 4, offset 8, count 2.
inline constexpr std::size_t kDataEchoSize = 14;
// Largest block a request may ask for: a DataAnswer of it still fits a frame.
inline constexpr std::uint16_t kMaxDataCount = 64000;

inline bool IsRequest(std::uint8_t type)
{
    return type == FileCountRequest || type == FileInfoRequest || type == DataRequest;
}
inline bool IsAnswer(std::uint8_t type)
{
    return type == FileCountAnswer || type == FileInfoAnswer || type == DataAnswer || type == DataRefused;
}

}  // namespace qrv::PeerMessages
