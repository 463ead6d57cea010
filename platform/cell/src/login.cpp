// The login section of the cell store: one row per validated login of this host.
#include <cell/login.h>

namespace cell {

namespace {

// Serves as both the add and the remove function of the section. The non-empty result refuses the
// record, and the section's dump gives no rows, so logins do not travel with a dump.
std::string no_records(Store &, const Words &) { return "logins are made by validating a login, not by records"; }

SectionRegistrar logins(Section{"login",
                                700,
                                {"CREATE TABLE IF NOT EXISTS login(pag INTEGER PRIMARY KEY, principal TEXT NOT NULL,"
                                 " cell TEXT NOT NULL, proof TEXT NOT NULL, certified INTEGER NOT NULL,"
                                 " expiration INTEGER NOT NULL)",
                                 // new logins remove the ones that ran out, oldest first, without
                                 // reading the rows of logins still alive (a store made before the
                                 // index gets it when it is next opened for writing)
                                 "CREATE INDEX IF NOT EXISTS login_expiration ON login(expiration)"},
                                no_records,
                                no_records,
                                [](Store &) { return std::vector<Words>{}; }});

} // namespace

// pag is the primary key, so recording a login under a pag already in use replaces the whole old
// row, proof included.
bool login_record(Store &s, const LoginRow &r, std::string &err)
{
    Stmt st(s, "INSERT OR REPLACE INTO login(pag, principal, cell, proof, certified, expiration)"
               " VALUES(?,?,?,?,?,?)");
    st.bind(1, r.pag).bind(2, r.principal).bind(3, r.cell).bind(4, r.proof);
    st.bind(5, static_cast<long long>(r.certified)).bind(6, r.expiration);
    st.step();
    err = st.error();
    return err.empty();
}

// False with an empty err means there is no login for this pag; with a message, the read failed.
// out is changed only when a row was found.
bool login_find(Store &s, long long pag, LoginRow &out, std::string &err)
{
    Stmt st(s, "SELECT principal, cell, proof, certified, expiration FROM login WHERE pag=?");
    st.bind(1, pag);
    bool found = st.step();
    if (found)
        out = LoginRow{pag, st.text(0), st.text(1), st.text(2), st.integer(3) != 0, st.integer(4)};
    err = st.error();
    return found;
}

// Only certified and expiration change. Principal, cell and proof must still match, so if another
// login has taken over the pag in the meantime, its row is left alone.
bool login_update(Store &s, const LoginRow &r, std::string &err)
{
    Stmt st(s, "UPDATE login SET certified=?, expiration=? WHERE pag=? AND principal=? AND cell=? AND proof=?");
    st.bind(1, static_cast<long long>(r.certified)).bind(2, r.expiration).bind(3, r.pag);
    st.bind(4, r.principal).bind(5, r.cell).bind(6, r.proof);
    st.step();
    err = st.error();
    // The statement also succeeds when no row matched, so the count is needed: false with an empty
    // err means the login is gone or is no longer the same one.
    return err.empty() && sqlite3_changes(s.db()) == 1;
}

// A pag without a row is no error, so removing twice does no harm.
void login_remove(Store &s, long long pag, std::string &err)
{
    Stmt st(s, "DELETE FROM login WHERE pag=?");
    st.bind(1, pag);
    st.step();
    err = st.error();
}

// Only lists the logins; removing them takes a login_remove for each. A login whose expiration
// equals when is not yet included. A result as long as most means there may be more.
std::vector<long long> logins_expired_before(Store &s, long long when, std::size_t most, std::string &err)
{
    std::vector<long long> out;
    Stmt st(s, "SELECT pag FROM login WHERE expiration < ? ORDER BY expiration LIMIT ?");
    st.bind(1, when).bind(2, static_cast<long long>(most));
    while (st.step())
        out.push_back(st.integer(0));
    err = st.error();
    return out;
}

} // namespace cell
