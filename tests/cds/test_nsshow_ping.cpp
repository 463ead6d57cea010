// nsshow -long against running stand-in servers, in a sandbox (they run under daemon
// names): each binding pinged through the endpoint map, the one registered only under an
// object UUID found through the entry's objects, the servers' principals, and a binding
// nobody serves.
#include "../../platform/dce/tests/rpc/peer.h"
#include "command_run.h"

#include <dce/rpc.h>
#include <sandbox/sandbox_test.h>

#include <chrono>
#include <thread>

namespace {

// Builds a small cell, starts two servers and compares the whole text nsshow prints for two
// directory entries. The expected text contains endpoints known only at run time, so the endpoint
// map is polled until both servers have registered there. Only then does nsedit export bindings
// that carry an address but no port, which leaves nsshow to find the full endpoints itself. The
// servers are stopped after the comparison, since nsshow has to reach them.
const char secd_if[] = "4c878280-5000-0000-0d00-028714000000";
const char gdad_if[] = "257df1c9-c6d3-11ca-8554-08002b1c8f1f";
const char gdad_obj[] = "2293230d-dfc4-11ca-a53c-08002b1c8a62";
const char idle_if[] = "6c8620b9-c6d3-11ca-bb96-08002b1c8f1f";

// the endpoint the map holds for the interface (and object), as text; empty when none
std::string endpointOf(const char *iface, const char *object)
{
    // Zero initialisation leaves the minor version at 0, so with the major set to 1 the exact
    // match below looks for 1.0, the version the bindings are exported with.
    rpc_if_id_t id{};
    uuid_t obj{};
    unsigned32 st;
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(iface), &id.uuid, &st);
    id.vers_major = 1;
    if (object)
        uuid_from_string(reinterpret_cast<const unsigned_char_t *>(object), &obj, &st);
    rpc_ep_inq_handle_t ctx;
    // With an object, an element has to match both interface and object; without one, the
    // interface alone decides.
    rpc_mgmt_ep_elt_inq_begin(nullptr, object ? rpc_c_ep_match_by_both : rpc_c_ep_match_by_if, &id, rpc_c_vers_exact,
                              object ? &obj : nullptr, &ctx, &st);
    // A failed inquiry gives an empty string, which the polling caller takes as not registered yet
    // and tries again.
    if (st != rpc_s_ok)
        return {};
    rpc_binding_handle_t b = nullptr;
    std::string out;
    // The calls in the body overwrite st too, but the next inquiry sets it again before the
    // condition reads it.
    for (rpc_mgmt_ep_elt_inq_next(ctx, nullptr, &b, nullptr, nullptr, &st); st == rpc_s_ok;
         rpc_mgmt_ep_elt_inq_next(ctx, nullptr, &b, nullptr, nullptr, &st)) {
        unsigned_char_p_t text = nullptr;
        rpc_binding_to_string_binding(b, &text, &st);
        std::string t = reinterpret_cast<char *>(text);
        // the text the resolved binding prints carries no object
        if (auto at = t.find('@'); at != std::string::npos)
            t = t.substr(at + 1);
        rpc_string_free(&text, &st);
        rpc_binding_free(&b, &st);
        // Only the first TCP endpoint is kept; the loop still runs on, freeing the handle and
        // string of each later element.
        if (t.rfind("ncacn_ip_tcp:", 0) == 0 && out.empty())
            out = t; // the binding exported below is a TCP one
    }
    rpc_mgmt_ep_elt_inq_done(&ctx, &st);
    return out;
}

class NsshowPing : public cmdtest::TempTree {};

TEST_F(NsshowPing, BindingsArePingedAndPrincipalsShown)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    std::string home = std::getenv("DCELOCAL");
    // The principals expected at the end are built on these names: cell /.../c gives
    // /.../c/dce-rgy, and host hosts/h gives /.../c/hosts/h/self.
    cmdtest::Spit(std::filesystem::path(home) / "dce_cf.db", "cellname /.../c\nhostname hosts/h\n");
    std::map<std::string, std::optional<std::string>> env = {{"NLSPATH", std::nullopt}, {"KRB5CCNAME", std::nullopt}};
    ASSERT_EQ(Run("dcecell", {"create", "-"}, "nsdir /.:/srv\n", env).status, 0);

    peer secd({home + "/bin/secd"}), gdad({home + "/bin/gdad"});
    std::string secEp, gdaEp;
    // Both endpoints are looked up afresh in each round, so the loop ends early only when a single
    // round finds the two together.
    for (int i = 0; i < 600 && (secEp.empty() || gdaEp.empty()); ++i) { // up to 30 s: both are starting
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        secEp = endpointOf(secd_if, nullptr);
        gdaEp = endpointOf(gdad_if, gdad_obj);
    }
    ASSERT_FALSE(secEp.empty());
    ASSERT_FALSE(gdaEp.empty());

    // The order matters: the first command makes the entry that the second adds its binding to.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"mkserverentry", "-path", "/.:/srv/reg", "-protseq", "tcp", "-address", "127.0.0.1", "-ifuuid", secd_if,
              "-ifversion", "1.0"},
             {"addbinding", "-path", "/.:/srv/reg", "-protseq", "tcp", "-address", "127.0.0.1", "-ifuuid", idle_if,
              "-ifversion", "1.0"},
             {"mkserverentry", "-path", "/.:/srv/gda", "-protseq", "tcp", "-address", "127.0.0.1", "-ifuuid", gdad_if,
              "-ifversion", "1.0", "-objuuid", gdad_obj}}) {
        auto o = Run("nsedit", args, "", env);
        ASSERT_EQ(o.status, 0) << o.err;
    }

    auto o = Run("nsshow", {"-long", "/.:/srv/reg", "/.:/srv/gda"}, "", env);
    // The idle binding is expected just as exported, without a port or a principal line, while the
    // other two show the endpoints polled above.
    EXPECT_EQ(o.out, "Server entry /.:/srv/reg:\n"
                     "Interface UUIDs:\n"
                     "\t" +
                         std::string(secd_if) +
                         "  1.0\n"
                         "\t\tat " +
                         secEp +
                         " is listening\n"
                         "\t\tas principal /.../c/dce-rgy.\n"
                         "\t" +
                         idle_if +
                         "  1.0\n"
                         "\t\tat ncacn_ip_tcp:127.0.0.1 is not listening.\n"
                         "\n"
                         "No Object UUIDs found.\n"
                         "\n"
                         "Server entry /.:/srv/gda:\n"
                         "Interface UUIDs:\n"
                         "\t" +
                         gdad_if +
                         "  1.0\n"
                         "\t\tat " +
                         gdaEp +
                         " is listening\n"
                         "\t\tas principal /.../c/hosts/h/self.\n"
                         "\n"
                         "Object UUIDs:\n"
                         "\t" +
                         gdad_obj + "\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(secd.stop(), 0);
    EXPECT_EQ(gdad.stop(), 0);
}

} // namespace
