#pragma once
// RequesterTagTable: the requester tags that the server has put in front of
// requests passed to a share's owner. A tag names one asking connection and
// one share, and is forgotten when it has not been issued again for its
// lifetime or when the asking connection closes. An answer is passed on only
// with a tag from this table. Not thread-safe: the event-loop thread only.

#include "server/random_source.h"
#include "session/id/share_id.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

namespace qrv {

class RequesterTagTable {
public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        std::uint64_t asker = 0;  // serial number of the asking connection
        ShareId share;
        std::int64_t owner = 0;  // the share's owning client
        Clock::time_point expires;
    };

    explicit RequesterTagTable(Clock::duration lifetime) : m_lifetime(lifetime) {}

    // The tag of this asker and share: the one already issued (its life
    // renewed) or a fresh random one.
    RequesterTag Issue(std::uint64_t asker, const ShareId& share, std::int64_t owner, Clock::time_point now);

    // The live entry of `tag`, or null when the tag is unknown or expired.
    const Entry* Find(const RequesterTag& tag, Clock::time_point now) const;

    void ForgetAsker(std::uint64_t asker);
    void Expire(Clock::time_point now);
    std::size_t Size() const { return m_byTag.size(); }

private:
    void Erase(std::map<RequesterTag, Entry>::iterator it);

    Clock::duration m_lifetime;
    std::map<RequesterTag, Entry> m_byTag;
    std::map<std::pair<std::uint64_t, ShareId>, RequesterTag> m_byAsker;
};

}  // namespace qrv
