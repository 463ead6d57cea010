// A generated namespace for benchmarks, tests and the demonstration: the same cell
// every time, as fixture text.
#include <cell/namespace_generate.h>

#include <ostream>

namespace cell {

namespace {

// ncadg_ip_udp:127.0.0.1[2000] of interface 1f1c6b1c-1d6a-11d0-9b3d-0800092ff5a5 1.0,
// in the runtime's tower encoding
const char *const tower_hex = "05001300"
                              "0d1c6b1c1f6a1dd0119b3d0800092ff5a5"
                              "0100"
                              "02000000"
                              "1300"
                              "0d045d888aeb1cc9119fe808002b104860"
                              "0200"
                              "02000000"
                              "0100"
                              "0a"
                              "0200"
                              "0000"
                              "0100"
                              "08"
                              "0200"
                              "07d0"
                              "0100"
                              "09"
                              "0400"
                              "7f000001";

} // namespace

// Names come before attributes: the directories are written first, then the objects, then the
// attribute lines that refer to them. With 2 directories and 20 objects each this gives 2 nsdir
// lines, 40 nsobject lines, and four nsattr lines for each of e0 and e10 in both directories. A
// count of zero writes nothing for that level.
void ns_generate_fixture(std::ostream &out, int directories, int objects_per_directory)
{
    for (int d = 0; d < directories; ++d)
        out << "nsdir /.:/d" << d << "\n";
    for (int d = 0; d < directories; ++d)
        for (int o = 0; o < objects_per_directory; ++o)
            out << "nsobject /.:/d" << d << "/e" << o << "\n";
    for (int d = 0; d < directories; ++d)
        for (int o = 0; o < objects_per_directory; o += 10) {
            std::string n = "/.:/d" + std::to_string(d) + "/e" + std::to_string(o);
            out << "nsattr " << n << " CDS_Class 5250435f456e747279\n";
            out << "nsattr " << n << " RPC_ClassVersion 0100\n";
            out << "nsattr " << n << " CDS_Towers " << tower_hex << "\n";
            // The last 12 hex digits of the UUID carry d * 1000 + o: directory 1, object 20 gives
            // 1020, written 0000000003fc. The numbers stay distinct as long as a directory has at
            // most 1000 objects.
            out << "nsattr " << n << " RPC_ObjectUUIDs aaaaaaaabbbbccccdddd" << std::hex;
            // The width holds for the next output only, so it is set directly before the number.
            out.width(12);
            out.fill('0');
            out << d * 1000 + o << std::dec << "\n";
        }
}

} // namespace cell
