/*
 * Checks the XML store writer and reader. XmlStoreWriter streams elements one by one and commits
 * them to a file; its output must equal WriteXmlStore's output for the whole tree, byte for byte.
 * ParseXmlStore and ReadXmlStore report a store's records to an XmlStoreVisitor, and boost
 * property_tree's read_xml serves as reference: ReadXmlView reduces read_xml's tree to what a
 * store sees, Rebuilder rebuilds the same shape from the visitor calls, and ExpectReadsLikeReadXml
 * compares the two. Fixed documents and thousands of randomly damaged copies of a real store go
 * through that comparison.
 */
#include "platform/xml_store.h"

#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>

#include "support/temp_dir.h"

namespace qrv {
namespace {

namespace pt = boost::property_tree;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// ---------------------------------------------------------------- writing

// Writes a tree through XmlStoreWriter as a store does: elements with
// children and no text are opened and closed by hand, the rest written whole.
void WriteByElements(XmlStoreWriter& writer, const std::string& name, const pt::ptree& node)
{
    // A leaf or a node with text is written whole; only a node with children and no text is
    // opened, filled child by child and closed, e.g. "share" is opened while its "identificator"
    // leaf goes through Element.
    if (node.empty() || !node.data().empty()) {
        writer.Element(name, node);
        return;
    }
    writer.Open(name);
    for (const auto& [childName, child] : node)
        WriteByElements(writer, childName, child);
    writer.Close(name);
}

pt::ptree Item(const std::string& index, const std::string& name, const std::string& flag)
{
    pt::ptree item;
    item.put("index", index);
    item.put("name", name);
    item.put("flag", flag);
    return item;
}

TEST(XmlStoreWriterTest, WritesTheSameBytesAsTheWholeTree)
{
    // The names cover markup characters, multi-byte UTF-8, empty and whitespace-only text, leading
    // and trailing spaces, an already escaped entity, a line break, and CDATA and comment
    // terminators, so escaping and whitespace handling must match exactly.
    const std::vector<std::string> names = {
        "plain",       "a&b <c> \"d\" 'e'", "\xC3\xBC\xE2\x82\xAC \xF0\x9F\x98\x80", "",
        "   ",         " lead and trail ",   "back\\slash/and;semi",                  "&amp; already",
        "line\nbreak", "]]> and <!-- -->",
    };
    std::vector<std::pair<const char*, pt::ptree>> documents;
    // An empty tree: a store with no element at all.
    documents.emplace_back("empty store", pt::ptree());
    {
        pt::ptree doc;
        doc.add_child("loads", pt::ptree());  // a root without records
        documents.emplace_back("empty root", doc);
    }
    {
        pt::ptree doc;
        pt::ptree& root = doc.add_child("shares", pt::ptree());
        pt::ptree& empty = root.add_child("share", pt::ptree());
        // This share has an identificator and nothing else.
        empty.put("identificator", "A1");
        pt::ptree& full = root.add_child("share", pt::ptree());
        full.put("identificator", "B2");
        pt::ptree& items = full.add_child("items", pt::ptree());
        for (std::size_t i = 0; i < names.size(); ++i)
            items.add_child("item", Item(std::to_string(i), names[i], i % 2 ? "true" : "false"));
        pt::ptree& withEmptyItems = root.add_child("share", pt::ptree());
        withEmptyItems.put("identificator", names[1]);
        // An empty path gives an element with no text.
        withEmptyItems.put("path", "");
        documents.emplace_back("records, items and awkward texts", doc);
    }
    TempDir dir;
    for (const auto& [label, document] : documents) {
        SCOPED_TRACE(label);
        // The whole-tree writer produces the reference file for this document.
        ASSERT_TRUE(WriteXmlStore(dir / "whole", document));
        XmlStoreWriter writer;
        for (const auto& [name, child] : document)
            WriteByElements(writer, name, child);
        ASSERT_TRUE(writer.Commit(dir / "streamed"));
        // Both files must agree byte for byte.
        EXPECT_EQ(ReadFileText(dir / "streamed"), ReadFileText(dir / "whole"));
    }
}

TEST(XmlStoreWriterTest, CommitFailureLeavesTheOldFile)
{
    TempDir dir;
    WriteFileText(dir / "store", "old");
    XmlStoreWriter writer;
    writer.Open("shares");
    writer.Close("shares");
    // The target folder does not exist, so Commit fails; the existing store next to it keeps its
    // content.
    EXPECT_FALSE(writer.Commit(dir / "missing folder" / "store"));
    EXPECT_EQ(ReadFileText(dir / "store"), "old");
}

// ---------------------------------------------------------------- reading

// Rebuilds, from the visitor's calls, the root's records as read_xml's tree
// has them (attributes aside).
class Rebuilder : public XmlStoreVisitor {
public:
    // Each record is added under the name "?", matching ReadXmlView.
    pt::ptree records;
    std::string log;  // the calls in order, to check that items come inside their record

    void RecordStarted() override
    {
        // Clears the items gathered for the previous record.
        m_items.clear();
        log += "R";
    }
    void ItemsStarted(const pt::ptree& fields) override
    {
        // The fields passed when items start must not contain the items element yet.
        EXPECT_FALSE(fields.get_child_optional("items"));
        log += "S";
    }
    void Item(const pt::ptree& item) override
    {
        m_items.push_back(std::make_pair("?", item));
        log += "i";
    }
    void RecordEnded(const pt::ptree& fields) override
    {
        // The record's fields are copied, and their first "items" child is replaced by the
        // gathered items, which drops that child's text.
        pt::ptree record = fields;
        for (auto& [name, child] : record) {
            if (name == "items") {
                child = m_items;  // the first "items" child
                break;
            }
        }
        records.push_back(std::make_pair("?", record));
        log += "E";
    }

private:
    // The items of the record being read, from RecordStarted to RecordEnded.
    pt::ptree m_items;
};

// What the stores see of read_xml's tree: the first root element's records,
// with element names of records and items replaced by "?", without
// attributes, and without the text of the first "items" child (a store never
// reads it). Nothing when read_xml fails.
std::optional<std::optional<pt::ptree>> ReadXmlView(const std::string& text, const std::string& root)
{
    // The outer optional is empty when read_xml throws, the inner one when the root element is
    // missing; otherwise it holds the records.
    pt::ptree document;
    try {
        std::istringstream in(text);
        // no_comments keeps comments out of the tree.
        pt::read_xml(in, document, pt::xml_parser::no_comments);
    } catch (const pt::ptree_error&) {
        return std::nullopt;
    }
    // get_child_optional finds the first child with that name, which is the first root element.
    const auto found = document.get_child_optional(root);
    if (!found)
        return std::optional<pt::ptree>();
    // The lambda takes itself as an argument to recurse, removing "<xmlattr>" nodes at every
    // depth.
    auto strip = [](auto& self, pt::ptree& node) -> void {
        for (auto it = node.begin(); it != node.end();) {
            if (it->first == "<xmlattr>") {
                it = node.erase(it);
            } else {
                self(self, it->second);
                ++it;
            }
        }
    };
    pt::ptree records;
    for (const auto& [name, record] : *found) {
        // Attributes of the root element itself are not records.
        if (name == "<xmlattr>")
            continue;
        pt::ptree copy = record;
        strip(strip, copy);
        for (auto& [childName, child] : copy) {
            if (childName == "items") {
                // A fresh tree holding the items under "?" replaces the first "items" child, which
                // drops its text; later "items" children stay as read.
                pt::ptree items;
                for (const auto& [itemName, item] : child)
                    items.push_back(std::make_pair("?", item));
                child = items;
                break;
            }
        }
        records.push_back(std::make_pair("?", copy));
    }
    return std::optional<pt::ptree>(records);
}

void ExpectReadsLikeReadXml(const std::string& text)
{
    const auto expected = ReadXmlView(text, "loads");
    Rebuilder rebuilt;
    // Read, NoRoot and Unreadable must line up with the three outcomes of ReadXmlView.
    const XmlStoreRead read = ParseXmlStore(text, "loads", rebuilt);
    if (!expected) {
        EXPECT_EQ(read, XmlStoreRead::Unreadable);
        return;
    }
    if (!*expected) {
        EXPECT_EQ(read, XmlStoreRead::NoRoot);
        EXPECT_TRUE(rebuilt.records.empty());
        return;
    }
    ASSERT_EQ(read, XmlStoreRead::Read);
    // ptree equality compares names, texts and children in order.
    EXPECT_TRUE(rebuilt.records == **expected);
    // Items only inside records, each record ended.
    int open = 0;
    for (char c : rebuilt.log) {
        if (c == 'R')
            EXPECT_EQ(open++, 0);
        else if (c == 'E')
            EXPECT_EQ(--open, 0);
        else
            EXPECT_EQ(open, 1);
    }
}

// N counts the terminating zero, so only it is dropped: "a\0b" has N 4 and gives 3 bytes, the
// inner zero kept.
template <std::size_t N>
std::string Bytes(const char (&text)[N])  // with any zero bytes inside
{
    return std::string(text, N - 1);
}

// Two load records: the first with text needing entities, UTF-8 and two items (the second with an
// empty name), the second with no items.
const std::string kStore =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<loads><load><share>AQIDBAU=</share><path>/t &amp; &lt;x&gt;</path><hasloaded>false</hasloaded>"
    "<amount>2</amount><items><item><index>0</index><name>d\xC3\xBC\\a&amp;b</name><loaded>5</loaded></item>"
    "<item><index>1</index><name/><loaded>0</loaded></item></items></load>"
    "<load><share>BQQDAgE=</share><path>/u</path></load></loads>";

TEST(XmlStoreReaderTest, ReadsWhatReadXmlReads)
{
    // The documents cover an empty text, a byte order mark, other and repeated roots, text around
    // items, CDATA, good and bad character references, attributes, declarations and comments,
    // mismatched or missing end tags, trailing bytes, zero bytes and spaces inside tags.
    const std::vector<std::string> documents = {
        "",
        "\xEF\xBB\xBF<loads/>",
        kStore,
        "<other/><loads><a><b>1</b></a></loads><loads><a><b>2</b></a></loads>",
        "<loads><r><items>text<i x='1'><k>v</k></i>more<i/></items><items><i>second</i></items></r></loads>",
        "<loads><r><x>a<![CDATA[<&>]]>b<y/>c</x><items/></r></loads>",
        "<loads><r><x>&#65;&#x42;&#x20AC;&#128512;&#1a;&#;&unknown; &amp</x></r></loads>",
        "<loads><r><x>&#x110000;</x></r></loads>",
        "<loads><r><x>&#65</x></r></loads>",
        "<loads><r><x a=\"&lt;&quot;\" b = 'q'>v</x></r></loads>",
        "<loads><r><x a=v>v</x></r></loads>",
        "<!DOCTYPE loads [<!ELEMENT loads ANY>]><!-- c --><?pi x?><loads><r><!x><x>1</x></r></loads>",
        "<loads><r><x>1</y></z></loads>",
        "<loads><r><x>1</x></r>",
        "<loads></loads>trailing",
        Bytes("<loads><r><x>1</x></r></loads>\0garbage"),
        Bytes("<loads><r><x>1\0</x></r></loads>"),
        "<loads><r>\n <x> 7 </x>\n</r></loads>",
        "< loads/>",
        "<loads><r/ ></loads>",
        "<loads><r></ r></loads>",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        ExpectReadsLikeReadXml(text);
    }
}

TEST(XmlStoreReaderTest, DamagedStoresReadLikeReadXml)
{
    // Deterministic damage to a real store: bytes that matter to XML put in,
    // taken out and replaced at random places.
    const std::string alphabet = Bytes("<>/&;#x![]-?\"'= \n\0aCDATA0159\xC3");
    // A fixed seed gives the same 3000 damaged documents on every run.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::string text = kStore;
        // One to four edits per document.
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, allowing an insert at the end; erase and replace
            // need a position inside the text.
            const std::size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % (alphabet.size())];
            switch (random() % 3) {
            case 0:
                text.insert(at, 1, c);
                break;
            case 1:
                if (at < text.size())
                    text.erase(at, 1 + random() % 8);
                break;
            default:
                if (at < text.size())
                    text[at] = c;
                break;
            }
        }
        SCOPED_TRACE(text);
        ExpectReadsLikeReadXml(text);
        // Stops at the first failing document so one fault does not repeat thousands of times.
        if (HasFailure())
            return;
    }
}

TEST(XmlStoreReaderTest, MissingFileIsUnreadable)
{
    TempDir dir;
    Rebuilder rebuilt;
    // A missing file gives Unreadable and leaves the visitor's log empty, so the same visitor can
    // be reused.
    EXPECT_EQ(ReadXmlStore(dir / "none", "loads", rebuilt), XmlStoreRead::Unreadable);
    WriteFileText(dir / "store", kStore);
    EXPECT_EQ(ReadXmlStore(dir / "store", "loads", rebuilt), XmlStoreRead::Read);
    // R, S, two items and E for the first load, then R and E for the second load, which has no
    // items.
    EXPECT_EQ(rebuilt.log, "RSiiERE");
}

}  // namespace
}  // namespace qrv
