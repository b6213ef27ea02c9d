/*
 * TempDir makes a uniquely named folder under the system temporary folder. mkdtemp fills in the
 * XXXXXX of the pattern in place, and failure throws. The destructor removes the whole tree and
 * ignores errors. ReadFileText and WriteFileText move whole files in binary mode, so bytes such as
 * '\0' and "\r\n" pass through unchanged, and writing replaces any earlier content.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qrv::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qrv-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace qrv::test
