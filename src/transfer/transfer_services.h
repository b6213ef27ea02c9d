#pragma once
// What the transfer side needs of the client that owns it: the other three
// services. The client object implements it; tests may supply their own.
// Any thread; each call returns an empty reference when the service does
// not exist (not yet created or already released).

#include <memory>

namespace qrv {

class SessionConnect;
class ShareManager;
class DownloadManager;

class TransferServices {
public:
    virtual ~TransferServices() = default;
    virtual std::shared_ptr<SessionConnect> GetSessionConnect() const = 0;
    virtual std::shared_ptr<ShareManager> GetShareManager() const = 0;
    virtual std::shared_ptr<DownloadManager> GetDownloadManager() const = 0;
};

}  // namespace qrv
