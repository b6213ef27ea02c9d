#pragma once
// Writing the program's XML stores ("client", "shares", "download"): the
// declaration line, no indentation, UTF-8, replaced in one step through
// WriteFileAtomically (readable and writable by the owner only).

#include <boost/property_tree/ptree_fwd.hpp>

#include <filesystem>

namespace qrv {

// False when the document cannot be written as XML or the file cannot be
// replaced; the old file then stays as it was.
bool WriteXmlStore(const std::filesystem::path& path, const boost::property_tree::ptree& document);

}  // namespace qrv
