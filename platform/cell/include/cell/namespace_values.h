// Byte layouts of the structured namespace values that several programs take apart:
// full names, time stamps, set values, replica pointers and directory agent pointers.
//
//   full name      length (16 bits, least significant first), then the name's text
//   time stamp     14 octets: the time (8, least significant first, 100 ns units since
//                  1582-10-15), then a node (6)
//   set value      flag (1), length of the offset array (16 bits, most significant
//                  first), length of the members (same), one 16-bit offset per member
//                  from the start of the set, then the members; a member is a flag (1),
//                  its time stamp (14), its length (16 bits), a type octet and the value
//   replica pointer  the clearinghouse's UUID (16, network order), the set of its
//                  towers, the replica type (1), the clearinghouse's full name
//   agent pointer  32 reserved octets (zero), the agent's object UUID (16, as the
//                  runtime's uuid_t: its first three fields in the machine's byte
//                  order), the set of its towers
#pragma once

#include <string>
#include <vector>

namespace cell {

std::string ns_full_form(const std::string &text);
// false when the length runs past the value or the text holds a NUL
bool ns_full_text(const std::string &octets, std::string &text);

std::string ns_stamp_octets(long long stamp, const unsigned char node[6] = nullptr);
// false unless 14 octets
bool ns_stamp_of(const std::string &octets, long long &stamp);

// a set whose members are the given values, each stamped with the given time
std::string ns_set_value(const std::vector<std::string> &members, long long stamp);
// The members' values of the set at the start of octets; used is the set's length.
// False when any offset or length runs past the octets.
bool ns_set_members(const std::string &octets, std::vector<std::string> &members, std::size_t &used);

std::string ns_replica_pointer(const std::string &ch_uuid, const std::vector<std::string> &towers, int type,
                               const std::string &ch_full_name, long long stamp);
struct NsReplica {
    std::string ch_uuid;
    std::vector<std::string> towers;
    int type = 0;
    std::string ch_name; // text
};
bool ns_replica_of(const std::string &octets, NsReplica &out);

std::string ns_agent_pointer(const std::string &agent_uuid, const std::vector<std::string> &towers, long long stamp);
bool ns_agent_of(const std::string &octets, std::string &agent_uuid, std::vector<std::string> &towers);

} // namespace cell
