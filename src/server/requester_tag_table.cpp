/*
 * Keeps tags in two maps that must stay in step. m_byTag goes from a tag to its entry, and
 * m_byAsker goes from an (asker, share) pair to its tag. Issue, Erase and ForgetAsker update both
 * maps together. Find only reads them, and Expire sweeps by time.
 */
#include "server/requester_tag_table.h"

namespace qrv {

RequesterTag RequesterTagTable::Issue(std::uint64_t asker, const ShareId& share, std::int64_t owner,
                                      Clock::time_point now)
{
    const auto key = std::make_pair(asker, share);
    // A repeat request from the same asker for the same share reuses its tag instead of minting a
    // new one.
    if (auto it = m_byAsker.find(key); it != m_byAsker.end()) {
        auto entry = m_byTag.find(it->second);
        // If the share's owner has changed, the old entry is dropped, so the new request gets a
        // fresh tag.
        if (entry->second.owner == owner) {
            entry->second.expires = now + m_lifetime;
            return entry->first;
        }
        Erase(entry);
    }
    RequesterTag tag = RandomRequesterTag();
    // Redraws on collision so that every tag is a unique key in m_byTag.
    while (m_byTag.count(tag))
        tag = RandomRequesterTag();
    m_byTag.emplace(tag, Entry{asker, share, owner, now + m_lifetime});
    m_byAsker.emplace(key, tag);
    return tag;
}

const RequesterTagTable::Entry* RequesterTagTable::Find(const RequesterTag& tag, Clock::time_point now) const
{
    auto it = m_byTag.find(tag);
    // A tag is already dead at exactly its expiry time.
    if (it == m_byTag.end() || it->second.expires <= now)
        return nullptr;
    return &it->second;
}

void RequesterTagTable::Erase(std::map<RequesterTag, Entry>::iterator it)
{
    m_byAsker.erase({it->second.asker, it->second.share});
    m_byTag.erase(it);
}

void RequesterTagTable::ForgetAsker(std::uint64_t asker)
{
    // ShareId{} (all zero) is the smallest identifier in its order.
    auto it = m_byAsker.lower_bound({asker, ShareId{}});
    while (it != m_byAsker.end() && it->first.first == asker) {
        // Both maps are erased together, keeping them in step.
        m_byTag.erase(it->second);
        it = m_byAsker.erase(it);
    }
}

void RequesterTagTable::Expire(Clock::time_point now)
{
    for (auto it = m_byTag.begin(); it != m_byTag.end();) {
        // The successor is taken before Erase invalidates the current iterator.
        auto next = std::next(it);
        if (it->second.expires <= now)
            Erase(it);
        it = next;
    }
}

}  // namespace qrv
