// The session socket's dispatch of server messages, on a socket that is not
// connected, with the real session service and configuration behind it and
// a recording stand-in for the transfer side (which parses the address
// lists the server passes on, as the real one does).
//
// Input: messages as in ForEachMessage; each is delivered as one frame.

#include "dispatch_access.h"
#include "fuzz_support.h"
#include "session/session_configuration.h"
#include "session/session_connect.h"
#include "session/session_peer_handler.h"
#include "session/session_socket.h"
#include "session/session_socket_thread.h"
#include "transfer/address_list.h"

#include <boost/asio/ip/address_v4.hpp>

#include <memory>
#include <set>

namespace {

using namespace qrv;

class RecordingPeerHandler : public SessionPeerHandler {
public:
    void ConnectToPeers(const std::string& addressList, bool serving) override
    {
        const auto list = ParseAddressList(addressList);
        if (!list)
            return;
        QRV_FUZZ_CHECK(list->port != 0);
        QRV_FUZZ_CHECK(list->addresses.size() <= kMaxPeerAddresses);
        std::set<boost::asio::ip::address_v4> seen;
        for (const auto& address : list->addresses) {
            QRV_FUZZ_CHECK(!address.is_unspecified() && !address.is_multicast() &&
                           address != boost::asio::ip::address_v4::broadcast());
            QRV_FUZZ_CHECK(seen.insert(address).second);
        }
    }
    std::optional<std::string> BuildAddressList() override { return std::string("1024 127.0.0.1"); }
    void OnRelayedRequest(MessageSocket&, const RequesterTag& tag, const ShareId& id, std::uint8_t type, const std::uint8_t* body,
                          std::uint32_t bodyLength) override
    {
        QRV_FUZZ_CHECK(type == 19 || type == 21 || type == 23);
        Touch(body, bodyLength);
    }
    void OnRelayedAnswer(const ShareId& id, std::uint8_t type, const std::uint8_t* body,
                         std::uint32_t bodyLength) override
    {
        QRV_FUZZ_CHECK(type >= 20 && type <= 26 && type != 21 && type != 23);
        Touch(body, bodyLength);
    }

    unsigned sum = 0;

private:
    // Reads every byte handed over, so that the sanitizer sees a bad length.
    void Touch(const std::uint8_t* body, std::uint32_t bodyLength)
    {
        QRV_FUZZ_CHECK(body != nullptr || bodyLength == 0);
        for (std::uint32_t i = 0; i < bodyLength; ++i)
            sum += body[i];
    }
};

struct Session {
    Session()
    {
        auto config = std::make_shared<SessionConfiguration>(fuzz::ScratchFolder() / "client");
        config->SetClientId(4242);  // known identity: the service does not connect by itself
        connect = std::make_unique<SessionConnect>(config, ServerAddress{"127.0.0.1", 9});
        handler = std::make_shared<RecordingPeerHandler>();
        connect->SetPeerHandler(handler);
        thread = dynamic_cast<SessionSocketThread*>(&connect->EnsureConnected(false)->Owner());
        QRV_FUZZ_CHECK(thread != nullptr);
    }
    std::unique_ptr<SessionConnect> connect;
    std::shared_ptr<RecordingPeerHandler> handler;
    SessionSocketThread* thread = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Lives for the whole run: the service's thread must not end at exit
    // while the fuzzer still runs.
    static Session* session = new Session;
    fuzz::RunOn(*session->thread, [&] {
        // A fresh socket per input: what one input queued never adds up.
        auto socket = std::make_shared<SessionSocket>(*session->thread);
        socket->SetService(session->connect.get());
        bool open = true;
        fuzz::ForEachMessage(data, size, [&](std::uint8_t type, const std::uint8_t* body, std::uint32_t length) {
            if (open)
                open = fuzz::DispatchAccess<SessionSocket>::Deliver(*socket, type, body, length);
        });
        // Detached first, so that its end replaces nothing.
        socket->SetService(nullptr);
    });
    return 0;
}
