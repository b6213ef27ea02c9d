/*
 * Reads and writes XML stores. Writing serialises either a whole ptree through write_xml or a
 * stream of tags and elements through XmlStoreWriter; both end in WriteFileAtomically. Reading
 * feeds zero-terminated text to XmlEventParser, which reports Open, Text and Close events to
 * StoreWalker. StoreWalker tracks depth and hands the visitor one record at a time: RecordStarted,
 * then ItemsStarted, one Item call per item, and RecordEnded. Parse errors become Unreadable, and
 * a missing root becomes NoRoot.
 */
#include "platform/xml_store.h"

#include "platform/atomic_file.h"

#include <boost/property_tree/detail/rapidxml.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fstream>
#include <system_error>
#include <vector>

namespace qrv {
namespace {

namespace pt = boost::property_tree;

const pt::xml_writer_settings<std::string>& Settings()
{
    // Space is the indent character with a count of zero, so nothing is indented, and utf-8 is the
    // encoding named in the declaration.
    static const pt::xml_writer_settings<std::string> settings(' ', 0, "utf-8");
    return settings;
}

// ---------------------------------------------------------------- reading
//
// The parser below follows, step by step, the parser that read_xml uses
// (Boost's bundled rapidxml with no flags, which is what read_xml asks for
// when comments are dropped and whitespace is kept), so that a store reads
// the same, and fails the same, as it did through read_xml's tree. It hands
// out elements and texts as they come instead of building the whole tree.
// Character classes come from rapidxml's own tables.

namespace rx = boost::property_tree::detail::rapidxml;
using Tables = rx::internal::lookup_tables<0>;

// Thrown only by Fail and caught only in ParseXmlStore, where it becomes XmlStoreRead::Unreadable.
struct NotWellFormed {};

[[noreturn]] void Fail()
{
    throw NotWellFormed{};
}

// Each predicate looks up rapidxml's 256-entry table at get_index(c), so a byte above 0x7F selects
// its own entry rather than a negative index.
bool IsWhitespace(char c)
{
    return Tables::lookup_whitespace[rx::internal::get_index(c)];
}
bool IsNameChar(char c)
{
    return Tables::lookup_node_name[rx::internal::get_index(c)];
}
bool IsAttributeNameChar(char c)
{
    return Tables::lookup_attribute_name[rx::internal::get_index(c)];
}
bool IsText(char c)
{
    return Tables::lookup_text[rx::internal::get_index(c)];
}
bool IsPureText(char c)
{
    return Tables::lookup_text_pure_no_ws[rx::internal::get_index(c)];
}
// Quote picks the table for single-quoted or double-quoted values, so a value ends at its own kind
// of quote.
template <char Quote>
bool IsAttributeValue(char c)
{
    return Quote == '\'' ? Tables::lookup_attribute_data_1[rx::internal::get_index(c)]
                         : Tables::lookup_attribute_data_2[rx::internal::get_index(c)];
}
template <char Quote>
bool IsPureAttributeValue(char c)
{
    return Quote == '\'' ? Tables::lookup_attribute_data_1_pure[rx::internal::get_index(c)]
                         : Tables::lookup_attribute_data_2_pure[rx::internal::get_index(c)];
}

// Calls arrive in document order, with Open and Close balanced for every element. A self-closing
// element gives Open followed at once by Close.
class XmlEvents {
public:
    virtual ~XmlEvents() = default;
    virtual void Open(std::string_view name) = 0;
    virtual void Text(std::string_view text) = 0;  // one text or CDATA piece of the innermost open element
    virtual void Close() = 0;
};

// Parses a zero-terminated text; the first zero ends it, as it ends
// read_xml's copy. Throws NotWellFormed where rapidxml throws parse_error.
class XmlEventParser {
public:
    XmlEventParser(const char* text, XmlEvents& events) : m_text(text), m_events(events) {}

    void Run()
    {
        // A leading UTF-8 byte order mark is skipped before parsing.
        const char* t = m_text;
        if (static_cast<unsigned char>(t[0]) == 0xEF && static_cast<unsigned char>(t[1]) == 0xBB &&
            static_cast<unsigned char>(t[2]) == 0xBF)
            t += 3;
        int depth = 0;  // elements open; kept in a counter, so deep nesting needs no stack
        while (true) {
            // Outside every element only whitespace and nodes may appear. Stray text fails, and
            // reaching the terminating zero ends the parse normally, even when no element was
            // seen.
            if (depth == 0) {
                while (IsWhitespace(*t))
                    ++t;
                if (*t == 0)
                    return;
                if (*t != '<')
                    Fail();
                ++t;
                depth += Node(t);
                continue;
            }
            if (*t == '<') {
                if (t[1] == '/') {
                    // Closing tags are not matched against their element, as read_xml does not.
                    t += 2;
                    while (IsNameChar(*t))
                        ++t;
                    while (IsWhitespace(*t))
                        ++t;
                    if (*t != '>')
                        Fail();
                    ++t;
                    m_events.Close();
                    --depth;
                } else {
                    ++t;
                    depth += Node(t);
                }
            } else if (*t == 0) {
                Fail();
            } else {
                // Text runs up to the next '<' or zero. Whitespace between tags also reaches Text
                // as a piece.
                Expand<IsText, IsPureText>(t);
                m_events.Text(m_value);
            }
        }
    }

private:
    // One node after its '<'; 1 when an element was opened whose content follows.
    int Node(const char*& t)
    {
        switch (t[0]) {
        default:
            return Element(t);
        // Both the xml declaration and other processing instructions are scanned to "?>"; the name
        // check only steps over the target.
        case '?':
            // The declaration and processing instructions are skipped alike.
            ++t;
            if ((t[0] == 'x' || t[0] == 'X') && (t[1] == 'm' || t[1] == 'M') && (t[2] == 'l' || t[2] == 'L') &&
                IsWhitespace(t[3]))
                t += 4;
            while (t[0] != '?' || t[1] != '>') {
                if (*t == 0)
                    Fail();
                ++t;
            }
            t += 2;
            return 0;
        case '!':
            switch (t[1]) {
            // "<!--" starts a comment, which is skipped to "-->" and never reported.
            case '-':
                if (t[2] == '-') {
                    t += 3;
                    while (t[0] != '-' || t[1] != '-' || t[2] != '>') {
                        if (!t[0])
                            Fail();
                        ++t;
                    }
                    t += 3;
                    return 0;
                }
                break;
            case '[':
                // CDATA content goes to Text as raw bytes, with no entity decoding.
                if (t[2] == 'C' && t[3] == 'D' && t[4] == 'A' && t[5] == 'T' && t[6] == 'A' && t[7] == '[') {
                    t += 8;
                    const char* value = t;
                    while (t[0] != ']' || t[1] != ']' || t[2] != '>') {
                        if (!t[0])
                            Fail();
                        ++t;
                    }
                    m_events.Text(std::string_view(value, std::size_t(t - value)));
                    t += 3;
                    return 0;
                }
                break;
            // DOCTYPE counts only when whitespace follows it; otherwise the scan below skips to
            // the next '>'.
            case 'D':
                if (t[2] == 'O' && t[3] == 'C' && t[4] == 'T' && t[5] == 'Y' && t[6] == 'P' && t[7] == 'E' &&
                    IsWhitespace(t[8])) {
                    t += 9;
                    Doctype(t);
                    return 0;
                }
                break;
            default:
                break;
            }
            // Any other "<!" construct, including "<!-" without a second '-', is skipped up to the
            // first '>'.
            ++t;
            while (*t != '>') {
                if (*t == 0)
                    Fail();
                ++t;
            }
            ++t;
            return 0;
        }
    }

    // Skips a doctype to its closing '>'. A bracketed internal subset is passed over with nested
    // brackets counted, so in "<!DOCTYPE a [<!ENTITY b 'c'>]>" the inner '>' does not end it.
    static void Doctype(const char*& t)
    {
        while (*t != '>') {
            switch (*t) {
            case '[': {
                ++t;
                int depth = 1;
                while (depth > 0) {
                    switch (*t) {
                    case '[':
                        ++depth;
                        break;
                    case ']':
                        --depth;
                        break;
                    case 0:
                        Fail();
                    default:
                        break;
                    }
                    ++t;
                }
                break;
            }
            case 0:
                Fail();
            default:
                ++t;
            }
        }
        ++t;
    }

    int Element(const char*& t)
    {
        const char* name = t;
        while (IsNameChar(*t))
            ++t;
        // An empty name, as in "<>" or "< a>", fails.
        if (t == name)
            Fail();
        const std::string_view elementName(name, std::size_t(t - name));
        while (IsWhitespace(*t))
            ++t;
        Attributes(t);
        // '>' opens an element whose content follows, and the 1 returned raises Run's depth. "/>"
        // reports Open and Close together and returns 0.
        if (*t == '>') {
            ++t;
            m_events.Open(elementName);
            return 1;
        }
        if (*t != '/')
            Fail();
        ++t;
        if (*t != '>')
            Fail();
        ++t;
        m_events.Open(elementName);
        m_events.Close();
        return 0;
    }

    // Attributes are checked and decoded as read_xml does; the stores use none.
    void Attributes(const char*& t)
    {
        while (IsAttributeNameChar(*t)) {
            ++t;
            while (IsAttributeNameChar(*t))
                ++t;
            while (IsWhitespace(*t))
                ++t;
            if (*t != '=')
                Fail();
            ++t;
            while (IsWhitespace(*t))
                ++t;
            // Values are decoded into m_value only to find where they end. The next Expand
            // overwrites them, so no attribute reaches the events.
            const char quote = *t;
            if (quote != '\'' && quote != '"')
                Fail();
            ++t;
            if (quote == '\'')
                Expand<IsAttributeValue<'\''>, IsPureAttributeValue<'\''>>(t);
            else
                Expand<IsAttributeValue<'"'>, IsPureAttributeValue<'"'>>(t);
            if (*t != quote)
                Fail();
            ++t;
            while (IsWhitespace(*t))
                ++t;
        }
    }

    // Reads characters while Stop holds into m_value, replacing the five
    // named entities and numeric references (written as UTF-8); any other
    // '&' is kept as it is.
    template <bool (*Stop)(char), bool (*Pure)(char)>
    void Expand(const char*& t)
    {
        const char* start = t;
        // The first loop takes the run that needs no decoding in one assign. The second loop works
        // character by character from the first character that might.
        while (Pure(*t))
            ++t;
        m_value.assign(start, t);
        while (Stop(*t)) {
            // Example: "a&amp;b" becomes "a&b", while "&nbsp;" matches no case, so its '&' is
            // copied as it stands and the rest follows as plain text.
            if (t[0] == '&') {
                switch (t[1]) {
                case 'a':
                    if (t[2] == 'm' && t[3] == 'p' && t[4] == ';') {
                        m_value += '&';
                        t += 5;
                        continue;
                    }
                    if (t[2] == 'p' && t[3] == 'o' && t[4] == 's' && t[5] == ';') {
                        m_value += '\'';
                        t += 6;
                        continue;
                    }
                    break;
                case 'q':
                    if (t[2] == 'u' && t[3] == 'o' && t[4] == 't' && t[5] == ';') {
                        m_value += '"';
                        t += 6;
                        continue;
                    }
                    break;
                case 'g':
                    if (t[2] == 't' && t[3] == ';') {
                        m_value += '>';
                        t += 4;
                        continue;
                    }
                    break;
                case 'l':
                    if (t[2] == 't' && t[3] == ';') {
                        m_value += '<';
                        t += 4;
                        continue;
                    }
                    break;
                case '#': {
                    // Both forms take the hexadecimal digits, and the code
                    // wraps as an unsigned long does, as read_xml's parser's do.
                    const bool hex = t[2] == 'x';
                    t += hex ? 3 : 2;
                    unsigned long code = 0;
                    while (true) {
                        const unsigned char digit = Tables::lookup_digits[static_cast<unsigned char>(*t)];
                        if (digit == 0xFF)
                            break;
                        code = code * (hex ? 16 : 10) + digit;
                        ++t;
                    }
                    AppendUtf8(code);
                    // A reference without its ';' fails.
                    if (*t != ';')
                        Fail();
                    ++t;
                    continue;
                }
                default:
                    break;
                }
            }
            m_value += *t++;
        }
    }

    void AppendUtf8(unsigned long code)
    {
        auto put = [this](unsigned long byte) { m_value += static_cast<char>(static_cast<unsigned char>(byte)); };
        // Each continuation byte keeps six bits and gets the top bits 10 from the |0x80 and &0xBF.
        // Example: 0xE9 becomes 0xC3 then 0xA9. Codes of 0x110000 and above fail.
        if (code < 0x80) {
            put(code);
        } else if (code < 0x800) {
            put((code >> 6) | 0xC0);
            put((code | 0x80) & 0xBF);
        } else if (code < 0x10000) {
            put((code >> 12) | 0xE0);
            put(((code >> 6) | 0x80) & 0xBF);
            put((code | 0x80) & 0xBF);
        } else if (code < 0x110000) {
            put((code >> 18) | 0xF0);
            put(((code >> 12) | 0x80) & 0xBF);
            put(((code >> 6) | 0x80) & 0xBF);
            put((code | 0x80) & 0xBF);
        } else {
            Fail();
        }
    }

    const char* m_text;
    XmlEvents& m_events;
    // Reused for every text and attribute value, so a Text view stays valid only until the next
    // decoding.
    std::string m_value;  // the text being decoded
};

// Turns the events into the visitor's calls, building trees as read_xml
// builds them (an element becomes a child named after it, its text pieces are
// joined into its data), but only for one record's fields or one item at a time.
class StoreWalker : public XmlEvents {
public:
    // Depth 1 is the root, depth 2 a record, depth 3 its fields and the items element, and depth 4
    // one item.
    StoreWalker(std::string_view root, XmlStoreVisitor& visitor) : m_root(root), m_visitor(visitor) {}

    bool RootSeen() const { return m_rootSeen; }

    void Open(std::string_view name) override
    {
        ++m_depth;
        // While a subtree is being built, every nested element becomes a child of the innermost
        // element under construction.
        if (!m_building.empty()) {
            pt::ptree& parent = *m_building.back();
            m_building.push_back(&parent.push_back(std::make_pair(std::string(name), pt::ptree()))->second);
            return;
        }
        // Only the first top-level element with the root's name is read. Other top-level elements,
        // and a later element with the root's name, are ignored along with their content.
        if (m_depth == 1) {
            if (!m_rootSeen && name == m_root)
                m_rootSeen = m_inRoot = true;
            return;
        }
        if (!m_inRoot)
            return;
        // Each record starts with an empty field tree, and its items have not been seen yet.
        if (m_depth == 2) {
            m_fields.clear();
            m_itemsSeen = false;
            m_visitor.RecordStarted();
        } else if (m_depth == 3) {
            // The first items child reports the fields seen so far and leaves an empty items
            // placeholder in m_fields. Any later items element is built as an ordinary field.
            if (name == "items" && !m_itemsSeen) {
                m_itemsSeen = m_inItems = true;
                m_visitor.ItemsStarted(m_fields);
                m_fields.push_back(std::make_pair(std::string(name), pt::ptree()));
            } else {
                // Any other depth-3 child is built as a field of the record.
                m_building.push_back(&m_fields.push_back(std::make_pair(std::string(name), pt::ptree()))->second);
            }
        } else if (m_depth == 4 && m_inItems) {
            // Each depth-4 child of items becomes one item tree, and deeper elements join it
            // through m_building.
            m_item.clear();
            m_buildingItem = true;
            m_building.push_back(&m_item);
        }
    }

    void Text(std::string_view text) override
    {
        // Pieces are appended, so "a<![CDATA[b]]>c" gives "abc". Text directly in a record goes to
        // the record's own data; text anywhere else outside a built element is dropped.
        if (!m_building.empty())
            m_building.back()->data().append(text);
        else if (m_inRoot && m_depth == 2)
            m_fields.data().append(text);
    }

    void Close() override
    {
        // The depth is taken before the decrement, so it names the level of the element being
        // closed.
        const int depth = m_depth--;
        if (!m_building.empty()) {
            m_building.pop_back();
            // The stack empties when the top element of a field or an item closes. Only an item is
            // handed to the visitor, and it is cleared right after the call, so the visitor must
            // copy what it keeps.
            if (m_building.empty() && m_buildingItem) {
                m_buildingItem = false;
                m_visitor.Item(m_item);
                m_item.clear();
            }
            return;
        }
        if (!m_inRoot)
            return;
        if (depth == 3 && m_inItems)
            m_inItems = false;
        else if (depth == 2)
            m_visitor.RecordEnded(m_fields);
        else if (depth == 1)
            m_inRoot = false;
    }

private:
    const std::string_view m_root;
    XmlStoreVisitor& m_visitor;
    int m_depth = 0;          // elements open
    bool m_rootSeen = false;  // only the first root element counts
    bool m_inRoot = false;
    bool m_itemsSeen = false;  // the record's first "items" child has begun
    bool m_inItems = false;
    bool m_buildingItem = false;
    pt::ptree m_fields;                 // the current record, without its items
    pt::ptree m_item;                   // the current item
    std::vector<pt::ptree*> m_building;  // the open elements of the tree being built, innermost last
};

}  // namespace

bool WriteXmlStore(const std::filesystem::path& path, const boost::property_tree::ptree& document)
{
    // The whole document is serialised in memory first, so a failure there leaves the file
    // untouched.
    std::ostringstream out;
    try {
        pt::write_xml(out, document, Settings());
    } catch (const pt::ptree_error&) {
        return false;
    }
    return out && WriteFileAtomically(path, std::move(out).str());
}

XmlStoreWriter::XmlStoreWriter()
{
    // The declaration names the same encoding that Element writes with.
    m_out << "<?xml version=\"1.0\" encoding=\"" << Settings().encoding << "\"?>\n";
}

// Tag names are written as given. The caller must balance Open and Close, because nothing here
// checks them.
void XmlStoreWriter::Open(const std::string& name)
{
    m_out << '<' << name << '>';
}

void XmlStoreWriter::Close(const std::string& name)
{
    m_out << "</" << name << '>';
}

void XmlStoreWriter::Element(const std::string& name, const boost::property_tree::ptree& node)
{
    try {
        // Writes the node under name at indent 0. A ptree_error marks the writer failed, and
        // Commit then refuses to write.
        pt::xml_parser::write_xml_element(m_out, name, node, 0, Settings());
    } catch (const pt::ptree_error&) {
        m_failed = true;
    }
}

bool XmlStoreWriter::Commit(const std::filesystem::path& path)
{
    if (m_failed || !m_out)
        return false;
    // The text is moved out of the stream, so the writer's buffer is left empty.
    return WriteFileAtomically(path, std::move(m_out).str());
}

XmlStoreRead ParseXmlStore(const std::string& text, std::string_view root, XmlStoreVisitor& visitor)
{
    StoreWalker walker(root, visitor);
    try {
        // c_str gives the terminating zero the parser needs, and an earlier zero byte ends the
        // text. Records reported before a later parse error have already reached the visitor.
        XmlEventParser(text.c_str(), walker).Run();
    } catch (const NotWellFormed&) {
        return XmlStoreRead::Unreadable;
    }
    // Well-formed text without the root element, including empty text, gives NoRoot.
    return walker.RootSeen() ? XmlStoreRead::Read : XmlStoreRead::NoRoot;
}

XmlStoreRead ReadXmlStore(const std::filesystem::path& path, std::string_view root, XmlStoreVisitor& visitor)
{
    // Binary mode keeps every byte as it is in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return XmlStoreRead::Unreadable;
    std::string text;
    std::error_code ec;
    // The size only reserves room, one extra byte for the terminator; if the size cannot be read,
    // the string simply grows as data arrives.
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec)
        text.reserve(std::size_t(size) + 1);
    // In pieces: appending from stream iterators would build a second copy.
    char piece[65536];
    // Example: for a 70000-byte file, the first read takes 65536 bytes, the second fails after
    // 4464 bytes that are still appended, and the third reads nothing and ends the loop.
    while (in.read(piece, sizeof piece) || in.gcount() > 0)
        text.append(piece, std::size_t(in.gcount()));
    return ParseXmlStore(text, root, visitor);
}

}  // namespace qrv
