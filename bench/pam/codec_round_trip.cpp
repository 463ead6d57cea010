// Round trips of one record through the helper protocol's codec, as pam_cell and
// cellpamhelp move every record: filled, sent, received with its check, its texts read.
// The benchmark compiles this twice: with the layer as built, and with the layer built
// without its function traces (PAMCELL_NO_TRACE, in a namespace of its own).
#include "pamcell/record_codec.h"

namespace pamcell {

bool codec_round_trips(int out, int in, int n, bool over_socket)
{
    for (int i = 0; i < n; ++i) {
        passwd_info_ret r{};
        r.result = WIRE_SUCCESS;
        r.user.flags = 1;
        r.policy.passwd_min_len = 8;
        bool ok = put_text(r.user.gecos, "Alice Liddell") && put_text(r.user.homedir, "/home/alice") &&
                  put_text(r.user.shell, "/bin/sh") && put_text(r.login_name.pname, "alice") &&
                  put_text(r.login_name.gname, "none") && put_text(r.login_name.oname, "none") &&
                  put_text(r.caller, "/.../test.cell/alice");
        passwd_info_ret got;
        if (over_socket) {
            ok = ok && send_record(out, r) && recv_record(in, &got);
        } else {
            std::memcpy(static_cast<void *>(&got), &r, sizeof r);
            ok = ok && check_record(got);
        }
        if (!ok || get_text(got.login_name.pname) != "alice" || get_text(got.caller).empty())
            return false;
    }
    return true;
}

} // namespace pamcell
