// The registry's policies (per organisation and its own) and its properties.
#include <cell/registry.h>
#include <cell/registry_policy.h>

#include "registry_fields.h"

namespace cell {

namespace {

// Stores password and account policies, one row per organisation plus one for the registry itself,
// and numeric properties whose names come from a fixed table. In words the registry's own policy
// is written "-", but in the table it is an empty org, and the add, remove and dump functions
// translate between the two. Readers fetch a row with policy_of and can merge two with
// policy_combine so that the stricter limit wins. property_value falls back to the built-in
// default when no row overrides it.
std::string add_policy(Store &s, const Words &w)
{
    if (w.size() != 6)
        return "policy wants <org | -> <min-length> <lifetime> <expiration-date> <account-lifespan> <flags>";
    if (w[0] != "-") {
        PgoRow org;
        std::string err;
        if (!pgo_by_name(s, rgy_org, w[0], org, err))
            return "no org \"" + w[0] + "\"";
    }
    // v and what share one order, that of the words after the org. Index i reads w[i + 1] and
    // binds at i + 2, so the flags, i = 4, come from w[5] and go to parameter 6.
    long long v[5];
    static const char *what[] = {"minimum length", "lifetime", "expiration date", "account lifespan", "flags"};
    // parse_number lets through up to 12 digits, so the upper bound is needed to keep values in a
    // signed 32-bit range: 2147483647 passes, 2147483648 does not.
    for (int i = 0; i < 5; ++i)
        if (!parse_number(w[i + 1], v[i], 0) || v[i] > 0x7fffffff)
            return std::string("bad ") + what[i] + " \"" + w[i + 1] + "\"";
    // The flags are two bits, so 3 means both rules and 4 or more would set a bit with no meaning
    // here.
    if (v[4] > 3)
        return "bad flags \"" + w[5] + "\" (1 no blank passwords, 2 a non-alphanumeric character)";
    Stmt st(s, "INSERT INTO rgy_policy(org, min_length, lifetime, exp_date, lifespan, flags) VALUES(?,?,?,?,?,?)");
    // An empty string and not NULL: UNIQUE treats NULLs as distinct, so only a real value limits
    // the registry to one policy of its own.
    st.bind(1, w[0] == "-" ? std::string() : w[0]);
    for (int i = 0; i < 5; ++i)
        st.bind(i + 2, v[i]);
    st.step();
    return st.error();
}

std::string remove_policy(Store &s, const Words &w)
{
    if (w.size() != 1)
        return "policy removal wants <org | ->";
    Stmt st(s, "DELETE FROM rgy_policy WHERE org=?");
    st.bind(1, w[0] == "-" ? std::string() : w[0]);
    st.step();
    return st.error();
}

std::vector<Words> dump_policies(Store &s)
{
    std::vector<Words> out;
    Stmt st(s, "SELECT org, min_length, lifetime, exp_date, lifespan, flags FROM rgy_policy ORDER BY id");
    while (st.step()) {
        // Turns the empty org back into "-", the form add_policy and remove_policy expect.
        Words w{st.text(0).empty() ? "-" : st.text(0)};
        for (int i = 1; i < 6; ++i)
            w.push_back(std::to_string(st.integer(i)));
        out.push_back(std::move(w));
    }
    return out;
}

// The pointer leads into the static table of property_names, so it stays valid after the return;
// null means the name is unknown.
const PropertyDefault *find_property(const std::string &name)
{
    for (const auto &p : property_names())
        if (name == p.name)
            return &p;
    return nullptr;
}

std::string add_property(Store &s, const Words &w)
{
    if (w.size() != 2)
        return "property wants <name> <value>";
    // Only names in the table can be stored, so each property row has a built-in default to return
    // to when it is removed.
    if (!find_property(w[0]))
        return "unknown property \"" + w[0] + "\"";
    long long v = 0;
    if (!parse_number(w[1], v, 0) || v > 0x7fffffff)
        return "bad property value \"" + w[1] + "\"";
    Stmt st(s, "INSERT INTO rgy_property(name, value) VALUES(?,?)");
    st.bind(1, w[0]).bind(2, v);
    st.step();
    return st.error();
}

std::string remove_property(Store &s, const Words &w)
{
    if (w.size() != 1)
        return "property removal wants <name>";
    Stmt st(s, "DELETE FROM rgy_property WHERE name=?");
    st.bind(1, w[0]);
    st.step();
    return st.error();
}

std::vector<Words> dump_properties(Store &s)
{
    std::vector<Words> out;
    Stmt st(s, "SELECT name, value FROM rgy_property ORDER BY id");
    while (st.step())
        out.push_back({st.text(0), std::to_string(st.integer(1))});
    return out;
}

SectionRegistrar policies(Section{
    "policy",
    370,
    {"CREATE TABLE IF NOT EXISTS rgy_policy(id INTEGER PRIMARY KEY, org TEXT NOT NULL UNIQUE,"
     " min_length INTEGER NOT NULL, lifetime INTEGER NOT NULL, exp_date INTEGER NOT NULL,"
     " lifespan INTEGER NOT NULL, flags INTEGER NOT NULL)"},
    add_policy,
    remove_policy,
    dump_policies});

SectionRegistrar properties(Section{
    "property",
    380,
    {"CREATE TABLE IF NOT EXISTS rgy_property(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
     " value INTEGER NOT NULL)"},
    add_property,
    remove_property,
    dump_properties});

// the smaller of two limits where 0 means none
long long tighter(long long a, long long b)
{
    // A plain minimum would let 0, meaning no limit, beat a real one. So 0 and 90 give 90, 30 and
    // 90 give 30, and 0 and 0 stay 0.
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return a < b ? a : b;
}

} // namespace

// org is matched as stored: pass an empty string for the registry's own policy, since "-" finds
// nothing. On false, out is left unchanged.
bool policy_of(Store &s, const std::string &org, PolicyRow &out, std::string &err)
{
    Stmt st(s, "SELECT min_length, lifetime, exp_date, lifespan, flags FROM rgy_policy WHERE org=?");
    st.bind(1, org);
    if (!st.step()) {
        err = st.error();
        return false;
    }
    out = {st.integer(0), st.integer(1), st.integer(2), st.integer(3), st.integer(4)};
    return true;
}

// The minimum length takes the larger value, where 0 loses by itself; the time limits need
// tighter. For example, length 8, lifetime 0, flags 1 combined with 6, 90, 2 gives 8, 90, 3.
PolicyRow policy_combine(const PolicyRow &a, const PolicyRow &b)
{
    PolicyRow r;
    r.min_length = a.min_length > b.min_length ? a.min_length : b.min_length;
    r.lifetime = tighter(a.lifetime, b.lifetime);
    r.exp_date = tighter(a.exp_date, b.exp_date);
    r.lifespan = tighter(a.lifespan, b.lifespan);
    r.flags = a.flags | b.flags;
    return r;
}

const std::vector<PropertyDefault> &property_names()
{
    // Built on the first call, so it is ready whatever order file-level objects are initialised
    // in. A new property must be listed here before add_property accepts it.
    static const std::vector<PropertyDefault> names{
        {"min-ticket-lifetime", 300},
        {"default-cert-lifetime", 36000},
        {"low-unix-id-person", 100},
        {"low-unix-id-group", 100},
        {"low-unix-id-org", 100},
        {"max-unix-id", 32767},
        {"flags", 0},
    };
    return names;
}

long long property_value(Store &s, const std::string &name, std::string &err)
{
    const PropertyDefault *p = find_property(name);
    Stmt st(s, "SELECT value FROM rgy_property WHERE name=?");
    st.bind(1, name);
    // A stored row wins even when its value is 0. Without one, "max-unix-id" gives 32767 and an
    // unknown name gives 0.
    if (st.step())
        return st.integer(0);
    // A failed query also ends in the default, so the caller has to look at err to tell it from a
    // property that was never set.
    err = st.error();
    return p ? p->value : 0;
}

} // namespace cell
