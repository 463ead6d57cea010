// Cell, host and transfer records: chains, component states, copies, and release
// under allocation failure (LeakSanitizer checks every path in the sanitized build).
#include "cellconf/records.h"
#include "cellconf/xfer_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

// Allocation failure: the records allocate with the non-throwing forms, so these
// replacements let a test make the n-th such allocation fail. Every form goes
// through malloc and free so the sanitizers see matching pairs.
namespace {
// Holds how many non-throwing allocations are left up to and including the one that fails. With 3,
// two succeed, the third returns null and the counter is back at 0, so a set value fails exactly
// one allocation and then disarms itself.
int nothrow_countdown = 0; // 0: never fail

void *nothrow_alloc(std::size_t n)
{
    // The test for a positive value comes first, so an idle counter stays at 0 instead of being
    // decremented below it.
    if (nothrow_countdown > 0 && --nothrow_countdown == 0)
        return nullptr;
    // malloc may return null for a size of 0, which callers would take for a failure, so at least
    // one byte is requested.
    return std::malloc(n ? n : 1);
}
} // namespace

void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return nothrow_alloc(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return nothrow_alloc(n); }
// The throwing forms ignore the countdown. Strings, gtest and the Args helper can therefore
// allocate while it is armed without using up a step.
void *operator new(std::size_t n)
{
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

// Returns an array from new[] with room for the terminator. The caller hands it to a record's args
// field, and the record's release then frees it, so a test must not delete it as well.
char *Args(const char *text)
{
    char *a = new char[std::strlen(text) + 1];
    std::strcpy(a, text);
    return a;
}

// Returns its argument so that an allocation can be named in one expression. The host must not be
// null and the name must fit dce_hostname, as neither is checked here.
dce_host_data *Named(dce_host_data *h, const char *name)
{
    std::strcpy(h->dce_hostname, name);
    return h;
}

// Compares raw bytes, so pointers and padding inside a struct are covered too. A length of 0 gives
// true.
bool AllZero(const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i])
            return false;
    return true;
}

TEST(Records, AllocatesZeroFilledWithOneHost)
{
    dce_cell_data *cell = AllocCellStruct();
    ASSERT_NE(cell, nullptr);
    // The first host comes with the cell, without a call to AllocHostStruct.
    dce_host_data *h = cell->hosts;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->next, nullptr);
    ASSERT_NE(cell->cell_adapters, nullptr);
    ASSERT_NE(h->components, nullptr);
    ASSERT_NE(h->adapters, nullptr);
    ASSERT_NE(h->configured_adapters, nullptr);
    ASSERT_NE(h->cellwide_strn_servers, nullptr);
    EXPECT_TRUE(AllZero(h->components, sizeof *h->components));
    EXPECT_TRUE(AllZero(h->adapters, sizeof *h->adapters));
    EXPECT_TRUE(AllZero(cell->cell_name, sizeof cell->cell_name));
    EXPECT_EQ(cell->stopped, 0);
    FreeCellStruct(cell);
    // All three release calls have to accept null and return.
    FreeCellStruct(nullptr);
    FreeHostMem(nullptr);
    FreeArgs(nullptr);
}

TEST(Records, ChainSearchAndFree)
{
    dce_cell_data *cell = AllocCellStruct();
    Named(cell->hosts, "first");
    // These fields must be filled in before CreateAdminHost runs, because it copies them from the
    // first host at that moment.
    std::strcpy(cell->hosts->lan_profile, "/.:/lan-first");
    cell->hosts->protocols = 3;
    cell->hosts->admin_host_word = 77;
    Named(AllocHostStruct(cell), "second");
    Named(AllocHostStruct(cell), "dup");
    Named(AllocHostStruct(cell), "dup");
    dce_host_data *admin = CreateAdminHost(cell);
    ASSERT_NE(admin, nullptr);
    EXPECT_STREQ(admin->lan_profile, "/.:/lan-first") << "copied from the first host";
    EXPECT_EQ(admin->protocols, 3);
    EXPECT_EQ(admin->admin_host_word, 77);
    Named(admin, "admin");

    // Hosts are expected in the order they were allocated, so AllocHostStruct and CreateAdminHost
    // both add at the tail. The two equal names are kept as separate entries.
    const char *order[] = {"first", "second", "dup", "dup", "admin"};
    dce_host_data *h = cell->hosts;
    for (const char *name : order) {
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(h->dce_hostname, name);
        h = h->next;
    }
    EXPECT_EQ(h, nullptr);

    EXPECT_EQ(SearchHostStruct(cell, "SECOND"), nullptr) << "case-sensitive";
    dce_host_data *first_dup = SearchHostStruct(cell, "dup");
    ASSERT_NE(first_dup, nullptr);
    EXPECT_EQ(first_dup, cell->hosts->next->next);
    // The second entry has to be remembered before the release, since first_dup is dangling
    // afterwards.
    dce_host_data *second_dup = first_dup->next;
    FreeHostStruct(cell, "dup");
    EXPECT_EQ(SearchHostStruct(cell, "dup"), second_dup) << "only the first one goes";
    // A name that is not in the chain must change nothing.
    FreeHostStruct(cell, "nobody");
    // Removing the head is the case where cell->hosts itself has to move on, here to "second".
    FreeHostStruct(cell, "first");
    EXPECT_STREQ(cell->hosts->dce_hostname, "second");

    // everything a host owns goes with it
    dce_components *c = cell->hosts->components;
    c->rpc.args = Args("-b");
    c->spare_1.args = Args("spare");
    c->pam.args = Args("x");
    // Two accounts cannot both sit in the embedded pw_strength_svr head, so at least one
    // separately allocated entry hangs off it when the cell is freed. Together with the three args
    // strings this gives the leak check something to find if a release step is dropped.
    set_pass_comp(c, &c->pw_strength_svr, 2, COMP_BIT_PW_STRENGTH_SVR, "acct1");
    set_pass_comp(c, &c->pw_strength_svr, 2, COMP_BIT_PW_STRENGTH_SVR, "acct2");
    FreeCellStruct(cell);
}

TEST(Records, ComponentStates)
{
    dce_cell_data *cell = AllocCellStruct();
    dce_components *c = cell->hosts->components;

    // The steps run in order on one component, so configured builds up: state 1 asks for
    // reconfiguration and sets no bit, state 2 clears reconfigure and sets the bit, and state 0
    // leaves that bit in place.
    struct {
        int state, reconfigure;
        uint32_t configured;
    } steps[] = {{1, 1, 0}, {2, 0, COMP_BIT_SEC_SVR}, {0, 0, COMP_BIT_SEC_SVR}};
    // Both flags are raised beforehand, so the first step proves that set_comp clears them. The
    // later steps only show that they stay 0.
    c->sec_svr.force_unconfig = 1;
    c->sec_svr.unconfig_depend = 1;
    for (auto &s : steps) {
        EXPECT_EQ(set_comp(c, &c->sec_svr, s.state, COMP_BIT_SEC_SVR), 0);
        EXPECT_EQ(c->sec_svr.state, s.state);
        EXPECT_EQ(c->sec_svr.reconfigure, s.reconfigure);
        EXPECT_EQ(c->sec_svr.force_unconfig, 0);
        EXPECT_EQ(c->sec_svr.unconfig_depend, 0);
        EXPECT_EQ(c->configured, s.configured) << "a bit is set by state 2 and never cleared";
    }

    STRN_COMP *head = &c->pw_strength_svr;
    // In contrast to set_comp, set_pass_comp must not touch this flag.
    head->unconfig_depend = 1;
    EXPECT_EQ(set_pass_comp(c, head, 2, COMP_BIT_PW_STRENGTH_SVR, ""), head);
    EXPECT_EQ(head->unconfig_depend, 1) << "left as it was";
    // The head is still unnamed after the call with an empty name, so the first real account takes
    // it over instead of getting an entry of its own.
    EXPECT_EQ(set_pass_comp(c, head, 1, COMP_BIT_PW_STRENGTH_SVR, "acct1"), head);
    EXPECT_STREQ(head->name, "acct1");
    // After this call the list is acct1, acct2. The next one inserts right behind the head, giving
    // acct1, acct3, acct2.
    STRN_COMP *b = set_pass_comp(c, head, 2, COMP_BIT_PW_STRENGTH_SVR, "acct2");
    STRN_COMP *d = set_pass_comp(c, head, 2, COMP_BIT_PW_STRENGTH_SVR, "acct3");
    EXPECT_EQ(head->next, d) << "a new entry goes second, not last";
    EXPECT_EQ(d->next, b);
    // An account already in the list is updated in place: the call returns the existing entry b
    // and adds none.
    EXPECT_EQ(set_pass_comp(c, head, 1, COMP_BIT_PW_STRENGTH_SVR, "acct2"), b);
    EXPECT_EQ(b->state, 1);
    EXPECT_EQ(b->reconfigure, 1);

    // a new entry starts cleared
    STRN_COMP *fresh = add_strn_svr(b);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->next, nullptr);
    EXPECT_EQ(fresh->state, 0);
    EXPECT_STREQ(fresh->server_command, "");
    EXPECT_STREQ(fresh->name, "");

    // The stored value is normalised: 5 goes in and CELL_STOPPED comes back, both from the setter
    // and from the later read.
    EXPECT_EQ(set_stopped(cell, 5), CELL_STOPPED);
    EXPECT_EQ(get_stopped(cell), CELL_STOPPED);
    EXPECT_EQ(set_stopped(cell, 0), 0);
    FreeCellStruct(cell);
}

TEST(Records, ArgumentTables)
{
    EXPECT_STREQ(DceDcedArgArray[0].option, "-t");
    // A table entry names its host field by byte offset into dce_host_data, so the expected value
    // comes from offsetof. The cast matches the signed type of field.
    EXPECT_EQ(DceDcedArgArray[0].field, static_cast<long>(offsetof(dce_host_data, pesite_update_time)));
    // An entry with a null option ends the table, so this one describes a single argument.
    EXPECT_EQ(DceDcedArgArray[1].option, nullptr);
    EXPECT_EQ(DceDceUnixdArgArray[1].field, static_cast<long>(offsetof(dce_host_data, dceunixd_l)));
    // An option without a value of its own is described by flag_value, with takes_value at 0.
    EXPECT_EQ(DceCdsadvArgArray[1].flag_value, 1);
    EXPECT_EQ(DceCdsadvArgArray[1].takes_value, 0);
    EXPECT_EQ(DceGdadArgArray[0].max_len, 256);
    EXPECT_EQ(DceGdadArgArray[0].field, static_cast<long>(offsetof(dce_host_data, ldap_server)));
}

TEST(Records, AllocationFailureLeavesNothingBehind)
{
    // fail each allocation in turn until the whole record comes through
    int n = 1;
    for (;; ++n) {
        nothrow_countdown = n;
        dce_cell_data *cell = AllocCellStruct();
        // The countdown must be reset before anything else allocates. In the successful round n is
        // 8 and only seven allocations were made, so it still stands at 1 and the next
        // non-throwing allocation would fail.
        nothrow_countdown = 0;
        if (cell) {
            FreeCellStruct(cell);
            break;
        }
        // Ends the test if the record never comes through, instead of looping forever.
        ASSERT_LT(n, 50);
    }
    EXPECT_EQ(n, 8) << "seven allocations: record, cell adapters, host, components, strength list, two address lists";

    dce_cell_data *cell = AllocCellStruct();
    Named(cell->hosts, "only");
    nothrow_countdown = 1;
    EXPECT_EQ(AllocHostStruct(cell), nullptr);
    // Two allocations succeed before the third fails, so the half-built host has to be released
    // and must not be left linked into the chain.
    nothrow_countdown = 3;
    EXPECT_EQ(CreateAdminHost(cell), nullptr);
    nothrow_countdown = 0;
    EXPECT_EQ(cell->hosts->next, nullptr) << "the chain is unchanged";

    // Account "a" is stored first, so that "b" cannot use the head and has to allocate, which is
    // the allocation made to fail.
    set_pass_comp(cell->hosts->components, &cell->hosts->components->pw_strength_svr, 2, 0x400, "a");
    nothrow_countdown = 1;
    EXPECT_EQ(set_pass_comp(cell->hosts->components, &cell->hosts->components->pw_strength_svr, 2, 0x400, "b"),
              nullptr);
    nothrow_countdown = 0;

    // the transfer copy of a full cell, failing at each allocation in turn
    Named(AllocHostStruct(cell), "two");
    // An address, an args string and a second host give the copy more pieces to allocate, and so
    // more half-built states to clean up.
    std::strcpy(cell->hosts->adapters->tcpip_addr, "192.0.2.1");
    cell->hosts->components->rpc.args = Args("-b");
    for (n = 1;; ++n) {
        nothrow_countdown = n;
        dce_cell_data_xfer *x = CreateXferStructure(cell);
        nothrow_countdown = 0;
        if (x) {
            FreeXferCellStruct(x);
            break;
        }
        ASSERT_LT(n, 100);
    }
    // The copy succeeds at n = 9 or later, which means at least eight allocations were tried one
    // by one.
    EXPECT_GT(n, 8);
    // The source must have survived every failed copy. If a copy shared memory with it, this
    // release would free that memory a second time.
    FreeCellStruct(cell);
}

TEST(XferRecords, CopiesHostsComponentsAndAddresses)
{
    dce_cell_data *cell = AllocCellStruct();
    std::strcpy(cell->cell_name, "cell.example.com");
    std::strcpy(cell->cell_admin_pw, "-dce-");
    std::strcpy(cell->master_security_server_addr, "192.0.2.10");
    Named(cell->hosts, "h1");
    Named(AllocHostStruct(cell), "h2");
    Named(AllocHostStruct(cell), "h3");

    dce_host_data *h = cell->hosts;
    h->installed = COMP_BIT_RPC | COMP_BIT_DFS;
    h->protocols = 0xff;
    h->config_type = 2;
    h->host_word_1 = 11;
    h->pwdstr_privacy = 2;
    h->proxy = 1;
    std::strcpy(h->sync_server_addr, "192.0.2.5");
    std::strcpy(h->adapters->tcpip_addr, "192.0.2.1");
    std::strcpy(h->adapters->tcpip_name, "h1.example.com");
    // Value-initialised, so its own next is null and ends the list. The host owns the node once it
    // is linked and frees it with the cell.
    h->adapters->next = new _adapter_info();
    std::strcpy(h->adapters->next->tcpip_addr, "192.0.2.2");
    dce_components *c = h->components;
    c->configured = COMP_BIT_RPC | COMP_BIT_SEC_CL | COMP_BIT_CDS_CL | COMP_BIT_CDS_SVR | COMP_BIT_SEC_SVR |
                    COMP_BIT_SLIM_CLIENT | COMP_BIT_SNMP;
    c->rpc.state = 2;
    c->rpc.args = Args("-b");
    c->sec_cl.state = 1;
    c->cds_cl.state = 0;
    // An empty args string is set on purpose: the copy is expected to hold null for it, the same
    // as for a component that never had args.
    c->cds_cl.args = Args("");
    // State 3 does not survive the copy: the table below expects 0, while states 2, 1 and 0 arrive
    // unchanged.
    c->sec_svr.state = 3;

    dce_cell_data_xfer *x = CreateXferStructure(cell);
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->cell_name, "cell.example.com");
    EXPECT_STREQ(x->cell_admin_pw, "-dce-");
    EXPECT_STREQ(x->master_security_server_addr, "192.0.2.10");
    EXPECT_STREQ(x->cds_server_name, "");

    const char *order[] = {"h1", "h2", "h3"};
    dce_host_data_xfer *xh = x->hosts;
    for (const char *name : order) {
        ASSERT_NE(xh, nullptr);
        EXPECT_STREQ(xh->dce_hostname, name);
        xh = xh->next;
    }
    EXPECT_EQ(xh, nullptr);

    xh = x->hosts;
    EXPECT_EQ(xh->installed, uint32_t{XFER_BIT_RPC}) << "DFS is not carried";
    // 63 is 0x3f, the six lowest bits, although seven component names were set on the source, so
    // the word is not simply assigned.
    EXPECT_EQ(xh->components->configured, 63u);
    // The source had 0xff. 0x17 keeps bits 0, 1, 2 and 4, so the other protocol bits are masked
    // out.
    EXPECT_EQ(xh->protocols, 0x17);
    EXPECT_EQ(xh->config_type, 2);
    EXPECT_EQ(xh->host_word_1, 11);
    EXPECT_EQ(xh->pwdstr_privacy, 2);
    EXPECT_EQ(xh->proxy, 1);
    EXPECT_STREQ(xh->sync_server_addr, "192.0.2.5");
    ASSERT_NE(xh->adapters, nullptr);
    EXPECT_STREQ(xh->adapters->tcpip_addr, "192.0.2.1");
    EXPECT_STREQ(xh->adapters->tcpip_name, "h1.example.com");
    ASSERT_NE(xh->adapters->next, nullptr);
    EXPECT_STREQ(xh->adapters->next->tcpip_addr, "192.0.2.2");
    EXPECT_EQ(xh->adapters->next->next, nullptr);
    // The copy has this list even though the test put nothing into the source's one.
    ASSERT_NE(xh->configured_adapters, nullptr);

    // got is a reference, so the table reads the components of the copy in place. A null args
    // means that the copy must hold no string.
    struct {
        const COMP_XFER &got;
        int state;
        const char *args;
    } comps[] = {{xh->components->rpc, 2, "-b"},
                 {xh->components->sec_cl, 1, nullptr},
                 {xh->components->cds_cl, 0, nullptr},
                 {xh->components->sec_svr, 0, nullptr}};
    for (auto &cc : comps) {
        EXPECT_EQ(cc.got.state, cc.state);
        if (cc.args)
            EXPECT_STREQ(cc.got.args, cc.args);
        else
            EXPECT_EQ(cc.got.args, nullptr);
    }

    // The copy goes first and the source last, which works only if neither owns memory of the
    // other.
    FreeXferCellStruct(x);
    FreeXferCellStruct(nullptr);
    FreeXferHostMem(nullptr);
    FreeCellStruct(cell);
}

} // namespace
