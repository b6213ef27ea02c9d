#pragma once
// A loopback address that never answers: a listener with a full accept queue
// drops further connection requests, so that they stay in progress.

#include "support/raw_socket.h"

#include <chrono>
#include <thread>
#include <vector>

namespace qrv::test {

struct Blackhole {
    RawSocket listener = RawSocket::Listen(0);
    std::vector<RawSocket> fillers;
    Blackhole()
    {
        for (int i = 0; i < 4; ++i) {
            RawSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(listener.Port());
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(s.Fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(std::move(s));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // one handshake at a time
        }
    }
    std::uint16_t Port() const { return listener.Port(); }
};

}  // namespace qrv::test
