// The serving side's answers, built from a real share manager over real files.

#include "transfer/answer_builders.h"

#include "shares/probe_file.h"
#include "shares/share_manager.h"
#include "transfer_test_support.h"

#include <fstream>

namespace qrv {
namespace {

using namespace test;

// Drives BuildAnswer and the per-type answer functions against a real ShareManager stored under a
// temporary folder. The share Id(1) holds a 100000-byte file at index 0 and a folder at index 1.
// Build passes a request body through BuildAnswer and checks its success flag, and Describe
// decodes a file-info answer into fields, so each test reads answers the way a downloading peer
// would. The tests change the files on disk between calls, which shows that answers describe the
// disk at the moment of asking.
class AnswerBuilders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pattern gives the file known content, so data answers can be compared byte for byte with
        // substrings of the same pattern.
        WriteFileText(m_dir / "a.bin", Pattern(100000));
        fs::create_directories(m_dir / "folder");
        // Items take indices in the order they are added, so a.bin is index 0 and the folder is
        // index 1, as the tests below rely on.
        ASSERT_TRUE(m_shares.AddShare(m_id));
        ASSERT_TRUE(m_shares.AddItem(m_id, "a.bin", (m_dir / "a.bin").string()));
        ASSERT_TRUE(m_shares.AddItem(m_id, "folder", (m_dir / "folder").string()));
    }
    PeerAnswer Build(std::uint8_t type, const Bytes& body, bool expectOk = true)
    {
        PeerAnswer answer;
        // With expectOk false a test can assert that a malformed body is rejected; the answer is
        // returned either way but only means something when the build succeeded.
        EXPECT_EQ(BuildAnswer(m_shares, m_id, type, body.data(), std::uint32_t(body.size()), answer), expectOk);
        return answer;
    }
    struct Description {
        std::uint32_t index;
        std::int64_t time;
        std::int64_t size;
        bool directory;
        std::string name;
    };
    Description Describe(std::uint32_t index)
    {
        const PeerAnswer answer = Build(Msg::FileInfoRequest, Le(index, 4));
        EXPECT_EQ(answer.type, Msg::FileInfoAnswer);
        const Bytes& b = answer.body;
        // A FileInfoAnswer body holds a 4-byte index at 0, an 8-byte time at 4, an 8-byte size at
        // 12 and a directory flag byte at 20, all little-endian, and the name fills bytes 21 to
        // the end. For example, a.bin gives 21 + 5 = 26 bytes.
        return {std::uint32_t(ReadLe(b, 0, 4)), std::int64_t(ReadLe(b, 4, 8)), std::int64_t(ReadLe(b, 12, 8)),
                b.at(20) != 0, std::string(b.begin() + 21, b.end())};
    }

    TempDir m_dir;
    // Members are initialised in declaration order, so m_dir exists before the manager is given a
    // store path inside it.
    ShareManager m_shares{m_dir / "shares"};
    ShareId m_id = Id(1);
};

TEST_F(AnswerBuilders, FileCountOfHeldAndUnknownShares)
{
    // The held share lists two items, so the count is 2.
    EXPECT_EQ(ReadLe(Build(Msg::FileCountRequest, {}).body, 0, 4), 2u);
    PeerAnswer other;
    // An unknown share still succeeds, with a zero count rather than a failure.
    ASSERT_TRUE(AnswerFileCount(m_shares, Id(9), nullptr, 0, other));
    EXPECT_EQ(other.body, Le(0, 4));
    // A FileCountRequest carries no body, so a single extra byte makes the build fail.
    Build(Msg::FileCountRequest, {0}, false);
}

TEST_F(AnswerBuilders, FileInfoDescribesTheFileAsItIsNow)
{
    Description a = Describe(0);
    EXPECT_EQ(a.size, 100000);
    EXPECT_EQ(a.name, "a.bin");
    EXPECT_FALSE(a.directory);
    // The time comes from the file on disk, so the test only checks that it is set.
    EXPECT_NE(a.time, 0);

    {
        // Appending 5000 bytes makes the next description report 100000 + 5000 = 105000, so the
        // size is read again on each request.
        std::ofstream grow(m_dir / "a.bin", std::ios::app | std::ios::binary);
        grow << std::string(5000, 'z');
    }
    EXPECT_EQ(Describe(0).size, 105000);

    const Description folder = Describe(1);
    EXPECT_TRUE(folder.directory);
    EXPECT_EQ(folder.size, 0);
    EXPECT_EQ(folder.name, "folder");

    // Once the file is removed, the item keeps its name but reports the missing-file time and size
    // values.
    fs::remove(m_dir / "a.bin");
    a = Describe(0);
    EXPECT_EQ(a.time, kMissingFileTime);
    EXPECT_EQ(a.size, kMissingFileSize);
    EXPECT_EQ(a.name, "a.bin");

    // Beyond the list: the empty 21-byte description.
    EXPECT_EQ(Build(Msg::FileInfoRequest, Le(2, 4)).body.size(), 21u);
    // A 3-byte index is malformed, so the build fails instead of answering.
    Build(Msg::FileInfoRequest, Le(0, 3), false);
}

// The hand-written store lists indices 0 and 2 only, and loading it still yields three items.
TEST_F(AnswerBuilders, FillerOfAStoreGapIsDescribedAsMissingWithAName)
{
    // A store whose items skip index 1: the manager keeps a filler there.
    WriteFileText(m_dir / "b.bin", "bee");
    const std::string item0 = "<item><index>0</index><target>a.bin</target><local_file>" +
                              (m_dir / "a.bin").string() +
                              "</local_file><time_stamp>5</time_stamp><file_size>100000</file_size>"
                              "<is_directory>false</is_directory></item>";
    const std::string item2 = "<item><index>2</index><target>b.bin</target><local_file>" +
                              (m_dir / "b.bin").string() +
                              "</local_file><time_stamp>5</time_stamp><file_size>3</file_size>"
                              "<is_directory>false</is_directory></item>";
    WriteFileText(m_dir / "gapped", "<?xml version=\"1.0\" encoding=\"utf-8\"?><shares><share><identificator>" +
                                        FormatShareId(m_id) + "</identificator><items>" + item0 + item2 +
                                        "</items></share></shares>");
    // This manager reads the store file written above. An ItemCount of 3 shows that the gap at
    // index 1 is kept as an item.
    ShareManager gapped(m_dir / "gapped");
    ASSERT_EQ(gapped.ItemCount(m_id), 3u);
    PeerAnswer answer;
    const Bytes index = Le(1, 4);
    ASSERT_TRUE(AnswerFileInfo(gapped, m_id, index.data(), 4, answer));
    EXPECT_EQ(std::int64_t(ReadLe(answer.body, 4, 8)), kMissingFileTime);
    EXPECT_EQ(std::int64_t(ReadLe(answer.body, 12, 8)), kMissingFileSize);
    // A body longer than 21 bytes means the filler carries a name, unlike an index beyond the
    // list, which gets the bare 21-byte body.
    EXPECT_GT(answer.body.size(), 21u);
}

TEST_F(AnswerBuilders, DataAnswersRefusalsAndMalformedRequests)
{
    const std::string content = Pattern(100000);
    // Asking for 64000 bytes at offset 99990 of a 100000-byte file leaves only 10, so the count at
    // byte 12 is 10 and the last 10 bytes follow the 14-byte header.
    PeerAnswer answer = Build(Msg::DataRequest, DataRequestBody(0, 99990, 64000));
    EXPECT_EQ(answer.type, Msg::DataAnswer);
    EXPECT_EQ(ReadLe(answer.body, 12, 2), 10u);
    EXPECT_EQ(std::string(answer.body.begin() + 14, answer.body.end()), content.substr(99990));

    answer = Build(Msg::DataRequest, DataRequestBody(0, 100000, 100));  // at the end: nothing
    EXPECT_EQ(answer.type, Msg::DataAnswer);
    EXPECT_EQ(answer.body.size(), 14u);

    // Each refusal is a DataRefused frame that echoes the request's 12 bytes of index and offset
    // with a zero count. Counts above 64000 are refused, and so are indices past the list, the
    // folder, and an offset that wraps near the top of the 64-bit range.
    for (const Bytes& request : {DataRequestBody(0, 0, 65535),  // a frame can't carry the answer
                                 DataRequestBody(0, 0, 64001), DataRequestBody(2, 0, 10),  // beyond the list
                                 DataRequestBody(0xFFFFFFFF, 0, 10), DataRequestBody(1, 0, 10),  // a folder
                                 DataRequestBody(0, std::uint64_t(-5), 10)}) {
        answer = Build(Msg::DataRequest, request);
        EXPECT_EQ(answer.type, Msg::DataRefused);
        ASSERT_EQ(answer.body.size(), 14u);
        EXPECT_EQ(Bytes(answer.body.begin(), answer.body.begin() + 12), Bytes(request.begin(), request.begin() + 12));
        EXPECT_EQ(ReadLe(answer.body, 12, 2), 0u);
    }
    // A file missing from disk is refused rather than failing the build.
    fs::remove(m_dir / "a.bin");
    EXPECT_EQ(Build(Msg::DataRequest, DataRequestBody(0, 0, 10)).type, Msg::DataRefused);

    // A data request body must be exactly 14 bytes, so 13 and 15 both fail; a PeerHello given to
    // BuildAnswer fails too.
    Build(Msg::DataRequest, Bytes(13), false);
    Build(Msg::DataRequest, Bytes(15), false);
    Build(Msg::PeerHello, {}, false);
}

}  // namespace
}  // namespace qrv
