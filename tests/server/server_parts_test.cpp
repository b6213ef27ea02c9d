// The server's parts on their own: the store, the tag table, the look-up
// budget and the --listen parser.

#include "server/listen_address.h"
#include "server/requester_tag_table.h"
#include "server/server_store.h"
#include "server/token_bucket.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qrv::test {
namespace {

using namespace std::chrono_literals;

TEST(ServerStoreTest, KeepsClientsAndShareOwnersAcrossReopening)
{
    TempDir dir;
    const auto file = dir / "server.db";
    const ShareId share{{1, 2, 3, 4, 5}};
    {
        // Adding the same client or share a second time is refused with false, not with an
        // exception.
        ServerStore store(file);
        EXPECT_TRUE(store.AddClient(42));
        EXPECT_FALSE(store.AddClient(42));
        EXPECT_TRUE(store.AddShare(share, 42));
        EXPECT_FALSE(store.AddShare(share, 42));
        EXPECT_FALSE(store.HasClient(43));
    }
    // Reopening the same file finds what the first store wrote.
    ServerStore store(file);
    EXPECT_TRUE(store.HasClient(42));
    EXPECT_EQ(store.ShareOwner(share), 42);
    EXPECT_EQ(store.ShareOwner(ShareId{{1, 2, 3, 4, 6}}), std::nullopt);
    EXPECT_EQ(store.ClientCount(), 1);
    EXPECT_EQ(store.ShareCount(), 1);

    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The database file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ServerStoreTest, RefusesWhatCannotBelong)
{
    TempDir dir;
    ServerStore store(dir / "server.db");
    // Ids of zero and below are refused.
    EXPECT_FALSE(store.AddClient(0));
    EXPECT_FALSE(store.AddClient(-5));
    // A share needs a known owner.
    EXPECT_THROW(store.AddShare(ShareId{{1, 1, 1, 1, 1}}, 77), StoreError);
}

TEST(ServerStoreTest, UnusableFileIsAnError)
{
    TempDir dir;
    // Text in the file's place that is not a database makes opening throw, and so does a folder
    // that does not exist.
    WriteFileText(dir / "server.db", std::string(4096, 'x'));
    EXPECT_THROW(ServerStore(dir / "server.db"), StoreError);
    EXPECT_THROW(ServerStore(dir / "missing" / "server.db"), StoreError);
}

TEST(RequesterTagTableTest, OneTagPerAskerAndShareUntilItExpires)
{
    // Tags live 10 seconds from their latest issue.
    RequesterTagTable tags(10s);
    const auto t0 = RequesterTagTable::Clock::now();
    const ShareId a{{1, 0, 0, 0, 0}}, b{{2, 0, 0, 0, 0}};
    const RequesterTag first = tags.Issue(1, a, 7, t0);
    // Issuing again for the same asker, share and owner at t0+5s returns the same tag and moves
    // its expiry to t0+15s.
    EXPECT_EQ(tags.Issue(1, a, 7, t0 + 5s), first);  // renewed
    const RequesterTag otherShare = tags.Issue(1, b, 7, t0);
    const RequesterTag otherAsker = tags.Issue(2, a, 7, t0);
    EXPECT_NE(first, otherShare);
    EXPECT_NE(first, otherAsker);

    const auto* entry = tags.Find(first, t0 + 14s);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->asker, 1u);
    EXPECT_EQ(entry->share, a);
    EXPECT_EQ(entry->owner, 7);
    // The end time itself is excluded: at exactly t0+15s the renewed tag is gone, as otherShare,
    // issued at t0, is gone at t0+10s.
    EXPECT_EQ(tags.Find(first, t0 + 15s), nullptr);
    EXPECT_EQ(tags.Find(otherShare, t0 + 10s), nullptr);

    tags.Expire(t0 + 12s);
    // Expire at t0+12s removes the two tags that ran out at t0+10s.
    EXPECT_EQ(tags.Size(), 1u);  // only the renewed one is left
    tags.ForgetAsker(1);
    EXPECT_EQ(tags.Size(), 0u);
}

TEST(RequesterTagTableTest, ForgettingAnAskerKeepsTheOthers)
{
    RequesterTagTable tags(10s);
    const auto now = RequesterTagTable::Clock::now();
    const RequesterTag keep = tags.Issue(3, ShareId{{0, 0, 0, 0, 0}}, 1, now);
    tags.Issue(2, ShareId{{0, 0, 0, 0, 0}}, 1, now);
    // Asker 2 holds two tags for different shares, and both are forgotten.
    tags.Issue(2, ShareId{{255, 255, 255, 255, 255}}, 1, now);
    tags.ForgetAsker(2);
    EXPECT_EQ(tags.Size(), 1u);
    EXPECT_NE(tags.Find(keep, now), nullptr);
}

TEST(TokenBucketTest, BurstThenSteadyRate)
{
    const auto t0 = TokenBucket::Clock::now();
    // A burst of two and, as the checks below show, one token a second.
    TokenBucket bucket(2, 1, t0);
    EXPECT_TRUE(bucket.Available(t0));
    bucket.Spend(t0);
    bucket.Spend(t0);
    // With both tokens spent, half a second refills only half a token, which is not enough; a full
    // second is.
    EXPECT_FALSE(bucket.Available(t0 + 500ms));
    EXPECT_TRUE(bucket.Available(t0 + 1s));
    EXPECT_TRUE(bucket.Available(t0 + 100s));
    bucket.Spend(t0 + 100s);
    bucket.Spend(t0 + 100s);
    // Even after 100 s idle, at most two tokens are there: two spends empty the bucket.
    EXPECT_FALSE(bucket.Available(t0 + 100s));  // the burst does not grow while idle
}

TEST(ListenAddressTest, Forms)
{
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        unsigned port;
    };
    // IPv6 addresses need brackets, the port must be all digits from 0 to 65535, host names are
    // not resolved, and an address is required.
    const Case cases[] = {
        {"0.0.0.0:443", true, "0.0.0.0", 443},
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"[::]:8443", true, "::", 8443},
        {"[::1]:1", true, "::1", 1},
        {"::1:80", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:44x", false, "", 0},
        {"localhost:443", false, "", 0},
        {":443", false, "", 0},
    };
    for (const auto& c : cases) {
        boost::asio::ip::tcp::endpoint e;
        EXPECT_EQ(ParseListenAddress(c.text, e), c.ok) << c.text;
        // Address and port are checked only for texts that are accepted.
        if (c.ok) {
            EXPECT_EQ(e.address().to_string(), c.address) << c.text;
            EXPECT_EQ(e.port(), c.port) << c.text;
        }
    }
}

}  // namespace
}  // namespace qrv::test
