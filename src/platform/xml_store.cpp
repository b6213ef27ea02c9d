#include "platform/xml_store.h"

#include "platform/atomic_file.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

namespace qrv {

bool WriteXmlStore(const std::filesystem::path& path, const boost::property_tree::ptree& document)
{
    namespace pt = boost::property_tree;
    std::ostringstream out;
    try {
        pt::write_xml(out, document, pt::xml_writer_settings<std::string>(' ', 0, "utf-8"));
    } catch (const pt::ptree_error&) {
        return false;
    }
    return out && WriteFileAtomically(path, out.str());
}

}  // namespace qrv
