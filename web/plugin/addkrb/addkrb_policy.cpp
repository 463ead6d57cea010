// The environment allow-list of skyhold_addkrb.
#include "addkrb_policy.h"

#include <cstring>
#include <set>

namespace addkrb {

namespace {

// Sifts a caller's NAME=value strings for a CGI program and judges the account it would run under.
// An entry passes when its name is one of these or extends one of the prefixes below; PATH is in
// neither list, so the fixed one added at the end has no rival. The functions keep no state of
// their own and only report, leaving it to the caller to stop.
const char *const kExact[] = {
    "AUTH_TYPE",
    "CONTENT_LENGTH",
    "CONTENT_TYPE",
    "DOCUMENT_ROOT",
    "GATEWAY_INTERFACE",
    "PATH_INFO",
    "PATH_TRANSLATED",
    "QUERY_STRING",
    "REMOTE_ADDR",
    "REMOTE_HOST",
    "REMOTE_IDENT",
    "REMOTE_PORT",
    "REMOTE_USER",
    "REQUEST_METHOD",
    "REQUEST_URI",
    "SCRIPT_FILENAME",
    "SCRIPT_NAME",
    "SERVER_ADDR",
    "SERVER_ADMIN",
    "SERVER_NAME",
    "SERVER_PORT",
    "SERVER_PROTOCOL",
    "SERVER_SOFTWARE",
    "TZ",
    "LANG",
};
const char *const kPrefixes[] = {"HTTP_", "LC_"};

bool allowed(const std::string &name)
{
    for (const char *e : kExact)
        if (name == e)
            return true;
    // The name must be longer than the prefix: LC_ALL passes, a bare LC_ does not.
    for (const char *p : kPrefixes)
        if (name.size() > std::strlen(p) && name.compare(0, std::strlen(p), p) == 0)
            return true;
    return false;
}

} // namespace

std::vector<std::string> allowed_environment(const std::vector<std::string> &env)
{
    std::vector<std::string> out;
    for (const std::string &e : env) {
        std::size_t eq = e.find('=');
        // An entry without '=' or with nothing before it has no name to judge and is dropped.
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string name = e.substr(0, eq);
        if (!allowed(name))
            continue;
        // the first of a name (the wrapper refuses an environment with two before this)
        bool seen = false;
        // Comparing eq + 1 characters takes in the '=': for HTTP_A=1 that is "HTTP_A=", which
        // HTTP_AB=2 does not match.
        for (const std::string &o : out)
            seen = seen || o.compare(0, eq + 1, e, 0, eq + 1) == 0;
        if (!seen)
            out.push_back(e);
    }
    out.push_back(std::string("PATH=") + kSafePath);
    return out;
}

std::string duplicated_name(const std::vector<std::string> &env)
{
    std::set<std::string> seen;
    for (const std::string &e : env) {
        // Without a '=' the whole entry counts as the name, so two equal bare entries are reported
        // too.
        std::string name = e.substr(0, e.find('='));
        if (!seen.insert(name).second)
            return name;
    }
    return {};
}

const char *account_refusal(const struct passwd &pw, uid_t min_uid, uid_t server_uid)
{
    uid_t uid = pw.pw_uid; // pw may be getpwnam's own record, which the lookup below reuses
    if (uid == 0)
        return "will not run a program as root for ";
    if (uid == server_uid)
        return "will not run a login's program as the web server's user for ";
    struct passwd *nobody = getpwnam("nobody");
    // 65534 is refused even where no account is called nobody.
    if (uid < min_uid || uid == 65534 || (nobody && uid == nobody->pw_uid))
        return "will not run a program as a system account for ";
    return nullptr;
}

void set(std::vector<std::string> &env, const std::string &name, const std::string &value)
{
    // With '=' in the prefix, setting HOME leaves HOMEX=1 alone. Only the first match is replaced.
    std::string prefix = name + "=";
    for (std::string &e : env)
        if (e.compare(0, prefix.size(), prefix) == 0) {
            e = prefix + value;
            return;
        }
    env.push_back(prefix + value);
}

} // namespace addkrb
