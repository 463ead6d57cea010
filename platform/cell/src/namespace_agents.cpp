// The nsgda fixture record: one directory agent of the cell, kept as a CDS_GDAPointers
// value of the root directory (layout in <cell/namespace_values.h>).
//   nsgda <agent object uuid> <tower hex> [<tower hex> ...]
#include <cell/namespace.h>
#include <cell/namespace_values.h>

#include <utility>

namespace cell {

namespace {

const char *const attr_agents = "CDS_GDAPointers";

// The first three fields of a UUID (32, 16 and 16 bits) between network order and the
// runtime's uuid_t layout, which holds them in the machine's byte order; the last eight
// octets are the same in both.
void swap_fields(std::string &octets)
{
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        std::swap(octets[0], octets[3]);
        std::swap(octets[1], octets[2]);
        std::swap(octets[4], octets[5]);
        std::swap(octets[6], octets[7]);
    }
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" -> the 16 octets of its uuid_t
bool uuid_octets(const std::string &text, std::string &octets)
{
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    std::string hex;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23)
            hex.push_back(text[i]);
    if (!ns_unhex(hex, octets) || octets.size() != 16)
        return false;
    swap_fields(octets);
    return true;
}

std::string uuid_text(std::string octets)
{
    if (octets.size() != 16)
        return {};
    swap_fields(octets);
    std::string hex = ns_hex(octets);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

bool agent_value(const Words &w, std::string &value, std::string &err)
{
    std::string id;
    if (w.size() < 2) {
        err = "nsgda wants <agent uuid> <tower hex>...";
        return false;
    }
    if (!uuid_octets(w[0], id)) {
        err = "bad uuid \"" + w[0] + "\"";
        return false;
    }
    std::vector<std::string> towers;
    for (std::size_t i = 1; i < w.size(); ++i) {
        std::string t;
        if (!ns_unhex(w[i], t) || t.empty() || t.size() > 0xffff) {
            err = "bad tower \"" + w[i] + "\"";
            return false;
        }
        towers.push_back(t);
    }
    value = ns_agent_pointer(id, towers, ns_now());
    return true;
}

std::string add_agent(Store &s, const Words &w)
{
    std::string value, err;
    if (!agent_value(w, value, err))
        return err;
    return ns_add_value(s, "/.:", attr_agents, value, false, err) == NsResult::ok ? "" : err;
}

std::string remove_agent(Store &s, const Words &w)
{
    std::string id, err;
    if (w.empty() || !uuid_octets(w[0], id))
        return "nsgda removal wants <agent uuid>";
    for (const auto &v : ns_values(s, "/.:", attr_agents, err)) {
        std::string vid;
        std::vector<std::string> towers;
        if (ns_agent_of(v, vid, towers) && vid == id && ns_remove_value(s, "/.:", attr_agents, &v, err) != NsResult::ok)
            return err;
    }
    return "";
}

std::vector<Words> dump_agents(Store &s)
{
    std::vector<Words> out;
    std::string err;
    for (const auto &v : ns_values(s, "/.:", attr_agents, err)) {
        std::string id;
        std::vector<std::string> towers;
        if (!ns_agent_of(v, id, towers))
            continue; // left to its nsattr record
        Words w{uuid_text(id)};
        for (const auto &t : towers)
            w.push_back(ns_hex(t));
        out.push_back(std::move(w));
    }
    return out;
}

SectionRegistrar agents(Section{"nsgda", 245, {}, add_agent, remove_agent, dump_agents});

} // namespace

} // namespace cell
