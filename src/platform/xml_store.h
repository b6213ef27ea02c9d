#pragma once
// Writing and reading the program's XML stores ("client", "shares",
// "download"): the declaration line, no indentation, UTF-8, replaced in one
// step through WriteFileAtomically (readable and writable by the owner only).
//
// The shares and download stores can hold tens of thousands of items, and a
// tree node costs a few hundred bytes, so they are written and read one item
// at a time: XmlStoreWriter writes the bytes that WriteXmlStore writes for
// the whole tree, and ReadXmlStore reads what read_xml (comments dropped)
// reads, holding the file's text and one item's tree.
//
// Threads: any; nothing is shared between calls or objects.

#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

namespace qrv {

// False when the document cannot be written as XML or the file cannot be
// replaced; the old file then stays as it was.
bool WriteXmlStore(const std::filesystem::path& path, const boost::property_tree::ptree& document);

// Builds a store's text in memory element by element; Commit replaces the
// file. The caller opens and closes the outer elements in order and hands
// over each item as a small tree.
class XmlStoreWriter {
public:
    XmlStoreWriter();  // writes the declaration

    // "<name>" of an element whose content follows. Only for elements that
    // get content: the whole-tree writer closes an empty one as "<name/>".
    void Open(const std::string& name);
    void Close(const std::string& name);
    // One whole element with its text and children, as the whole-tree
    // writer writes it.
    void Element(const std::string& name, const boost::property_tree::ptree& node);

    // False when the text could not be built or the file not replaced; the
    // old file then stays as it was.
    bool Commit(const std::filesystem::path& path);

private:
    std::ostringstream m_out;
    bool m_failed = false;
};

// What ReadXmlStore finds in a store shaped as
// <root><record>fields and <items><item>fields</item>...</items></record>...</root>.
// Element names below the root are not checked: every element in the root is
// a record and every element in a record's first "items" is an item, as a
// walk over read_xml's tree sees them.
class XmlStoreVisitor {
public:
    virtual ~XmlStoreVisitor() = default;
    // A record begins.
    virtual void RecordStarted() = 0;
    // The record's first "items" child begins; fields holds the record's
    // children before it, as RecordEnded describes them.
    virtual void ItemsStarted(const boost::property_tree::ptree& fields) { (void)fields; }
    // One element of the record's first "items" child, with everything in it.
    virtual void Item(const boost::property_tree::ptree& item) = 0;
    // The record ends. fields holds its children except the content of its
    // first "items" child (present as an empty child when there was one), so
    // that lookups by name find the same first child that read_xml's tree has.
    virtual void RecordEnded(const boost::property_tree::ptree& fields) = 0;
};

enum class XmlStoreRead {
    Unreadable,  // missing file or not well-formed: nothing was visited that counts
    NoRoot,      // well-formed, but no top-level element named root
    Read,        // the first top-level root element was visited
};

// Reads the file at path as read_xml with comments dropped reads it (the
// same well-formedness rules, entities and text) and visits the records of
// its first top-level element named root. The visitor is called while the
// file is still being read: a later fault (Unreadable) means that nothing
// visited may be kept.
XmlStoreRead ReadXmlStore(const std::filesystem::path& path, std::string_view root, XmlStoreVisitor& visitor);
// The same over a text already in memory.
XmlStoreRead ParseXmlStore(const std::string& text, std::string_view root, XmlStoreVisitor& visitor);

}  // namespace qrv
