#pragma once
// ShareListBuilder: the list of files and folders that a new share will
// offer, as the user forms it (share creation dialog, command-line client).
// Each entry pairs a target (the name offered to downloaders, "\" between
// components, beginning with the chosen file's or folder's own name) with
// its local path ("/" between components). A target occurs once at most.
//
// Threads: the thread that forms the list (the UI thread); no lock.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qrv {

class ShareListBuilder {
public:
    struct Entry {
        std::string target;
        std::string local_path;
    };
    // What AddPath did with one path.
    struct AddResult {
        bool found = false;                 // the path has a directory entry
        std::vector<std::int32_t> added;    // numbers of the new entries, in the order they were accepted
    };
    // One entry found inside a folder: its path below the chosen folder's
    // parent, once as a target and once as a local relative path.
    struct FoundEntry {
        std::string target;
        std::string local;
    };

    // Descends at most this many levels below a chosen folder's own contents.
    static constexpr int kMaxDepth = 255;

    // Adds a file, or a folder with everything inside it. Trailing "/" are
    // ignored; a path without a name (the root) adds nothing. Entries whose
    // target is already listed are refused, and so is everything inside a
    // refused folder.
    AddResult AddPath(const std::string& path);

    // False when the target is already listed.
    bool AddEntry(const std::string& local_path, const std::string& target);

    // Removes every entry whose target is covered by one of `targets` (the
    // entry itself and everything inside it); returns the removed numbers.
    std::vector<std::int32_t> Remove(const std::vector<std::string>& targets);

    // Entries in the order they were accepted, keyed by entry number (from 1).
    const std::map<std::int32_t, Entry>& Entries() const { return m_entries; }
    std::int32_t LastEntry() const { return m_lastEntry; }

    // True with the folder flag when the path has a directory entry (symbolic
    // links followed).
    static bool IsDirectoryPath(const std::string& path, bool& isFolder);
    // Appends every entry inside base + relative (relative in target form),
    // in the order the file system lists them, each folder before its
    // contents, descending while depth > 0. Symbolic links to folders are
    // listed but not entered.
    static void EnumerateFolder(const std::string& base, const FoundEntry& relative, int depth,
                                std::vector<FoundEntry>& list);
    // True when name equals an element of list or begins with an element and "\".
    static bool IsCovered(const std::string& name, const std::vector<std::string>& list);

private:
    std::map<std::int32_t, Entry> m_entries;
    std::set<std::string> m_targets;
    std::int32_t m_lastEntry = 0;
};

}  // namespace qrv
