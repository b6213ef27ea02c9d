#pragma once
// Loopback ports with a known behaviour for client tests: a port where nothing
// listens (connections are refused), a listener that never accepts or answers
// (connections complete but stay silent), and a saturated listener whose
// accept queue is full (connection attempts stay pending).

#include <cstdint>

namespace qrv::test {

// A port on 127.0.0.1 that was free a moment ago: connecting is refused.
std::uint16_t ClosedPort();

class RawListener {
public:
    // saturated: fills the accept queue at once, so that later attempts hang.
    explicit RawListener(bool saturated = false);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;
    std::uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_filler = -1;
    std::uint16_t m_port = 0;
};

}  // namespace qrv::test
