/*
 * Builds numbered share entries from local paths. AddPath uses stat on the path and, for a folder,
 * collects it and everything below it. AddEntry then accepts each entry unless its target is
 * already listed. Remove drops entries by target prefix.
 */
#include "shares/share_list_builder.h"

#include <filesystem>
#include <sys/stat.h>

namespace qrv {

bool ShareListBuilder::IsDirectoryPath(const std::string& path, bool& isFolder)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return false;
    isFolder = S_ISDIR(info.st_mode);
    return true;
}

void ShareListBuilder::EnumerateFolder(const std::string& base, const FoundEntry& relative, int depth,
                                       std::vector<FoundEntry>& list)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Permission errors and other iteration errors end the listing of that folder quietly instead
    // of throwing.
    fs::directory_iterator it(fs::path(base) / relative.local, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        FoundEntry entry;
        entry.target = relative.target.empty() ? name : relative.target + "\\" + name;
        entry.local = relative.local.empty() ? name : relative.local + "/" + name;
        list.push_back(entry);
        std::error_code typeError;
        const bool realFolder = it->is_directory(typeError) && !it->is_symlink(typeError);
        // AddPath passes kMaxDepth, so the chosen folder's contents plus 255 further levels are
        // listed. Folders found at depth 0 are listed but not entered.
        if (realFolder && depth > 0)
            EnumerateFolder(base, entry, depth - 1, list);
    }
}

bool ShareListBuilder::IsCovered(const std::string& name, const std::vector<std::string>& list)
{
    for (const std::string& element : list) {
        if (name == element)
            return true;
        // The separator check keeps "docs" covering "docs\a" but not "docs2".
        if (name.size() > element.size() && name.compare(0, element.size(), element) == 0 &&
            name[element.size()] == '\\')
            return true;
    }
    return false;
}

bool ShareListBuilder::AddEntry(const std::string& local_path, const std::string& target)
{
    if (!m_targets.insert(target).second)
        return false;
    // Numbers are taken only on acceptance and never reused after Remove, so a refused entry
    // leaves no gap.
    m_entries[++m_lastEntry] = Entry{target, local_path};
    return true;
}

ShareListBuilder::AddResult ShareListBuilder::AddPath(const std::string& path)
{
    AddResult result;
    std::string trimmed = path;
    // The size check keeps "/" itself, which then yields an empty name and adds nothing. For
    // example, "/home/a/" becomes "/home/a".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    bool isFolder = false;
    if (!IsDirectoryPath(trimmed, isFolder))
        return result;
    result.found = true;
    const std::size_t slash = trimmed.rfind('/');
    // A path with no "/" at all is reported found but adds nothing.
    if (slash == std::string::npos)
        return result;
    // The folder keeps its trailing "/" so that folder + local forms the full path. For example,
    // "/home/a" gives folder "/home/" and name "a".
    const std::string folder = trimmed.substr(0, slash + 1);
    const std::string name = trimmed.substr(slash + 1);
    if (name.empty())
        return result;
    if (!isFolder) {
        if (AddEntry(trimmed, name))
            result.added.push_back(m_lastEntry);
        return result;
    }
    const FoundEntry chosen{name, name};
    std::vector<FoundEntry> candidates{chosen};
    EnumerateFolder(folder, chosen, kMaxDepth, candidates);
    std::vector<std::string> refused;
    for (const FoundEntry& candidate : candidates) {
        // Each folder precedes its contents in candidates, so once a folder's target is refused,
        // everything below it is skipped too.
        if (IsCovered(candidate.target, refused))
            continue;
        if (AddEntry(folder + candidate.local, candidate.target))
            result.added.push_back(m_lastEntry);
        else
            refused.push_back(candidate.target);
    }
    return result;
}

std::vector<std::int32_t> ShareListBuilder::Remove(const std::vector<std::string>& targets)
{
    std::vector<std::int32_t> removed;
    if (targets.empty())
        return removed;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (IsCovered(it->second.target, targets)) {
            removed.push_back(it->first);
            m_targets.erase(it->second.target);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

}  // namespace qrv
