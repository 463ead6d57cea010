// Codecs of the structured namespace values (see <cell/namespace_values.h>). Every
// length is checked against what is left before it is used.
#include <cell/namespace_values.h>

#include <cstring>

namespace cell {

namespace {

// Eight octets of time and six of node.
constexpr std::size_t stamp_size = 14;
// What precedes a member's data: a zero octet, the stamp, a two-octet length and the type octet,
// 18 octets in all.
constexpr std::size_t member_head = 1 + stamp_size + 2 + 1;
constexpr unsigned char type_octets = 8;

// High octet first. Only the low 16 bits are kept, so the caller must see that x is at most 65535.
void be16(std::string &v, std::size_t x)
{
    v.push_back(static_cast<char>(x >> 8 & 0xff));
    v.push_back(static_cast<char>(x & 0xff));
}

// The caller must have checked that i + 1 is inside the string. The casts keep octets above 0x7f
// from being sign-extended.
std::size_t be16_at(const std::string &v, std::size_t i)
{
    return static_cast<std::size_t>(static_cast<unsigned char>(v[i])) << 8 | static_cast<unsigned char>(v[i + 1]);
}

} // namespace

// The length goes low octet first here, the opposite of be16: "abc" becomes 03 00 and the three
// letters.
std::string ns_full_form(const std::string &text)
{
    std::string v;
    v.push_back(static_cast<char>(text.size() & 0xff));
    v.push_back(static_cast<char>(text.size() >> 8 & 0xff));
    return v + text;
}

bool ns_full_text(const std::string &octets, std::string &text)
{
    if (octets.size() < 2)
        return false;
    std::size_t len =
        static_cast<unsigned char>(octets[0]) | static_cast<std::size_t>(static_cast<unsigned char>(octets[1])) << 8;
    // A zero octet inside the text is refused, while octets after the stated length are ignored.
    if (len > octets.size() - 2 || std::memchr(octets.data() + 2, 0, len))
        return false;
    text = octets.substr(2, len);
    return true;
}

std::string ns_stamp_octets(long long stamp, const unsigned char node[6])
{
    std::string v(stamp_size, '\0');
    // The time is stored low octet first; without a node the last six octets stay zero.
    for (int i = 0; i < 8; ++i)
        v[i] = static_cast<char>(static_cast<unsigned long long>(stamp) >> (8 * i) & 0xff);
    if (node)
        std::memcpy(&v[8], node, 6);
    return v;
}

bool ns_stamp_of(const std::string &octets, long long &stamp)
{
    if (octets.size() != stamp_size)
        return false;
    unsigned long long t = 0;
    // Rebuilds the time from the highest octet down; the node octets are not looked at.
    for (int i = 7; i >= 0; --i)
        t = t << 8 | static_cast<unsigned char>(octets[i]);
    stamp = static_cast<long long>(t);
    return true;
}

std::string ns_set_value(const std::vector<std::string> &members, long long stamp)
{
    std::string body;
    std::vector<std::size_t> offsets;
    std::size_t head = 5 + 2 * members.size();
    for (const auto &m : members) {
        // Offsets count from the start of the whole value, not of the body. Two members of 10 and
        // 20 octets give a head of 9, so they start at 9 and at 9 + 18 + 10 = 37.
        offsets.push_back(head + body.size());
        body.push_back('\0');
        body += ns_stamp_octets(stamp);
        be16(body, m.size());
        body.push_back(static_cast<char>(type_octets));
        body += m;
    }
    std::string v(1, '\0');
    // The table length is in octets, two for each member, not a count of members.
    be16(v, 2 * members.size());
    be16(v, body.size());
    for (auto o : offsets)
        be16(v, o);
    return v + body;
}

bool ns_set_members(const std::string &octets, std::vector<std::string> &members, std::size_t &used)
{
    members.clear();
    if (octets.size() < 5)
        return false;
    std::size_t offsets = be16_at(octets, 1), body = be16_at(octets, 3);
    if (offsets % 2 || 5 + offsets + body > octets.size())
        return false;
    // Tells the caller where the set ends, since replica values carry more data behind it.
    used = 5 + offsets + body;
    for (std::size_t i = 0; i < offsets; i += 2) {
        std::size_t at = be16_at(octets, 5 + i);
        // A member may not start inside the header or the offset table, and its fixed head must
        // fit. This also keeps the subtraction in the length check below from wrapping around.
        if (at < 5 + offsets || at + member_head > used)
            return false;
        std::size_t len = be16_at(octets, at + 1 + stamp_size);
        if (len > used - at - member_head)
            return false;
        members.push_back(octets.substr(at + member_head, len));
    }
    return true;
}

std::string ns_replica_pointer(const std::string &ch_uuid, const std::vector<std::string> &towers, int type,
                               const std::string &ch_full_name, long long stamp)
{
    return ch_uuid + ns_set_value(towers, stamp) + static_cast<char>(type) + ns_full_form(ch_full_name);
}

bool ns_replica_of(const std::string &octets, NsReplica &out)
{
    std::size_t used;
    // At least one octet must follow the set, because the type is read from there before the name.
    if (octets.size() < 16 || !ns_set_members(octets.substr(16), out.towers, used) || 16 + used >= octets.size())
        return false;
    out.ch_uuid = octets.substr(0, 16);
    out.type = static_cast<unsigned char>(octets[16 + used]);
    return ns_full_text(octets.substr(17 + used), out.ch_name);
}

std::string ns_agent_pointer(const std::string &agent_uuid, const std::vector<std::string> &towers, long long stamp)
{
    // The agent's UUID sits at octets 32 to 47, behind 32 zero octets, and the tower set starts at
    // 48; ns_agent_of reads the same positions.
    return std::string(32, '\0') + agent_uuid + ns_set_value(towers, stamp);
}

bool ns_agent_of(const std::string &octets, std::string &agent_uuid, std::vector<std::string> &towers)
{
    std::size_t used;
    // The set must end exactly at the end of the value; trailing octets make it something other
    // than an agent.
    if (octets.size() < 48 || !ns_set_members(octets.substr(48), towers, used) || 48 + used != octets.size())
        return false;
    agent_uuid = octets.substr(32, 16);
    return true;
}

} // namespace cell
