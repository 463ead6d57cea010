// The fault table section of the cell store.
#include <cell/fault.h>
#include <cell/shared_word.h>

#include <cstdio>
#include <cstdlib>

namespace cell {

namespace {

// Ten characters are "0x" and eight digits, so the value fits 32 bits. At least one digit is
// needed and the x must be small: "0x1f" gives 31, "0x" and "0X1f" are refused.
bool parse_status(const std::string &t, unsigned &v)
{
    if (t.size() < 3 || t.size() > 10 || t.compare(0, 2, "0x") != 0 ||
        t.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
        return false;
    v = static_cast<unsigned>(std::strtoul(t.c_str() + 2, nullptr, 16));
    return true;
}

std::string format_delay(double d)
{
    char buf[32];
    // %g drops trailing zeros and keeps six significant digits: 2.0 is written as "2", 0.25 as
    // "0.25".
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}

std::string add_record(Store &s, const Words &w)
{
    if (w.size() != 4)
        return "fault wants <call-name> <all | n> <status 0x........> <delay-seconds>";
    FaultRow r;
    r.call = w[0];
    if (r.call.empty() || r.call.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
                              std::string::npos)
        return "bad call name \"" + w[0] + "\"";
    if (w[1] != "all") {
        // Nine digits at most keep the number in range. The assignment inside the condition stores
        // it, and 0 is refused because dump_records writes 0 as "all".
        if (w[1].empty() || w[1].size() > 9 || w[1].find_first_not_of("0123456789") != std::string::npos ||
            (r.which = std::atoll(w[1].c_str())) < 1)
            return "bad call number \"" + w[1] + "\"";
    }
    if (!parse_status(w[2], r.status))
        return "bad status \"" + w[2] + "\"";
    char *end = nullptr;
    r.delay = std::strtod(w[3].c_str(), &end);
    // An empty word is tested by itself since strtod would leave *end at zero for it. Left-over
    // text as in "1.5s" fails on *end. The range test is negated so that a NaN, for which both
    // comparisons are false, is refused too; infinity fails the upper limit of one day.
    if (w[3].empty() || *end || !(r.delay >= 0 && r.delay <= 86400))
        return "bad delay \"" + w[3] + "\"";
    Stmt st(s, "INSERT INTO fault(call, which, status, delay) VALUES(?,?,?,?)");
    st.bind(1, r.call).bind(2, r.which).bind(3, (long long)r.status).bind(4, r.delay);
    st.step();
    return st.error();
}

// Takes all rows of the call, both those for single call numbers and those for "all".
std::string remove_record(Store &s, const Words &w)
{
    if (w.size() != 1)
        return "fault removal wants <call-name>";
    Stmt st(s, "DELETE FROM fault WHERE call=?");
    st.bind(1, w[0]);
    st.step();
    return st.error();
}

std::vector<Words> dump_records(Store &s)
{
    std::vector<Words> out;
    std::string err;
    for (const auto &r : fault_list(s, err)) {
        char status[16];
        // Padded to eight digits, so 0x1f is dumped as 0x0000001f, the longest form parse_status
        // accepts.
        std::snprintf(status, sizeof status, "0x%08x", r.status);
        out.push_back({r.call, r.which ? std::to_string(r.which) : "all", status, format_delay(r.delay)});
    }
    return out;
}

SectionRegistrar reg(Section{"fault",
                             900,
                             {"CREATE TABLE IF NOT EXISTS fault(id INTEGER PRIMARY KEY, call TEXT NOT NULL,"
                              " which INTEGER NOT NULL, status INTEGER NOT NULL, delay REAL NOT NULL)"},
                             add_record,
                             remove_record,
                             dump_records});

} // namespace

std::string fault_generation_path(const std::string &store_path) { return store_path + "-faultgen"; }

// add_record and remove_record do not call this, so a change made through them does not raise the
// word by itself.
void raise_fault_generation(const std::string &store_path) { raise_word(fault_generation_path(store_path)); }

std::vector<FaultRow> fault_list(Store &s, std::string &err)
{
    std::vector<FaultRow> out;
    Stmt st(s, "SELECT call, which, status, delay FROM fault ORDER BY id");
    // Rows come in id order, the order in which they were added. The status was widened to a
    // 64-bit integer when stored and is narrowed back here without loss.
    while (st.step())
        out.push_back({st.text(0), st.integer(1), static_cast<unsigned>(st.integer(2)), st.real(3)});
    err = st.error();
    return out;
}

} // namespace cell
