#include "session/session_configuration.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <fstream>
#include <sstream>

#include "platform/xml_store.h"

namespace qrv {
namespace {

namespace pt = boost::property_tree;

constexpr const char* kClientKey = "client";

}  // namespace

SessionConfiguration::SessionConfiguration(std::filesystem::path path) : m_path(std::move(path))
{
    Load();
}

bool SessionConfiguration::Load()
{
    std::lock_guard guard(m_lock);
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return false;
    try {
        pt::ptree tree;
        pt::read_xml(in, tree);
        m_clientId = tree.get<std::int64_t>(kClientKey);
        m_hasClientId = true;
        return true;
    } catch (const std::exception&) {
        // Bad XML, no or bad `client`, or a read error (the stream throws
        // for a folder, for instance): no identity from this file.
        return false;
    }
}

bool SessionConfiguration::Save()
{
    std::lock_guard guard(m_lock);
    pt::ptree tree;
    tree.put(kClientKey, m_clientId);
    return WriteXmlStore(m_path, tree);
}

std::int64_t SessionConfiguration::GetClientId() const
{
    std::lock_guard guard(m_lock);
    return m_clientId;
}

void SessionConfiguration::SetClientId(std::int64_t id)
{
    {
        std::lock_guard guard(m_lock);
        m_clientId = id;
    }
    Save();
    m_hasClientId = true;
}

}  // namespace qrv
