#pragma once
// Calls a socket's protected OnMessage from a fuzz target, as the socket's
// own receive path does after cutting a frame, without a connection and
// without widening the socket's interface: a pointer to the member formed
// through a derived class is the access that C++ grants derived classes.
// On the socket's owning thread only.

#include "net/message_header.h"

#include <cstdint>

namespace qrv::fuzz {

template <class Socket>
struct DispatchAccess : Socket {
    // Delivers one message; false when the handler threw, after which the
    // real socket would have closed the connection.
    static bool Deliver(Socket& socket, std::uint8_t type, const std::uint8_t* body, std::uint32_t bodyLength)
    {
        ConnectSettings::MessageHeader header;
        header.type = type;
        header.length = std::uint16_t(ConnectSettings::MessageHeader::kSize + bodyLength);
        try {
            (socket.*(&DispatchAccess::OnMessage))(header, body, bodyLength);
        } catch (...) {
            return false;
        }
        return true;
    }
};

}  // namespace qrv::fuzz
