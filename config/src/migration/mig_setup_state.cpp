// Reading what the previous release recorded about the host: its etc/setup_state,
// the sso_cell file and the RPC protocol sequences of the environment.
#include "cellconf/config_data.h"
#include "cellconf/file_utils.h"
#include "cellconf/migration.h"
#include "cellconf/strutil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const char kSeps[] = " \t\n\r";

// Splits at runs of blanks and line ends, so " -b  -t 1440" gives three tokens. Quotes have no
// meaning here, and a null text gives an empty list.
std::vector<std::string> tokens(const char *text)
{
    std::vector<std::string> out;
    for (const char *p = text; p && *p;) {
        p += std::strspn(p, kSeps);
        size_t n = std::strcspn(p, kSeps);
        if (n)
            out.emplace_back(p, n);
        p += n;
    }
    return out;
}

// A plain substring test, case included: "secd" also matches inside "env_secd", which callers have
// to rule out themselves.
bool has(const char *line, const char *what) { return std::strstr(line, what) != nullptr; }

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(kSeps), e = s.find_last_not_of(kSeps);
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The value of a name=value line: between its first and second '='.
std::string line_value(const char *line)
{
    const char *eq = std::strchr(line, '=');
    if (!eq)
        return "";
    // Stopping at the second '=' means that a value containing one is cut there: "a=b=c" yields
    // "b".
    std::string v(eq + 1, std::strcspn(eq + 1, "=\r\n"));
    return trim(v);
}

void set_args(COMPONENT *c, const std::string &args)
{
    // The new text arrives as a separate string, so a caller may build it from old_args before
    // that is freed here. strdup matches the free in the MigrateData destructor.
    std::free(c->old_args);
    c->old_args = strdup(args.c_str());
}

} // namespace

int16_t CheckForArg(const char *argsText, const char *arg)
{
    if (!argsText || !arg)
        return 0;
    // Whole tokens are compared, so "-b" is not found in "-bx".
    for (const std::string &t : tokens(argsText))
        if (t == arg)
            return 1;
    return 0;
}

// Drops each occurrence of the argument and joins the rest with single blanks: "-x -b  -x" becomes
// "-b". A value that follows the argument is a token of its own and stays. The text must come from
// malloc, as it is freed and replaced, and it becomes null when nothing remains.
int16_t RemoveArg(char **argsText, const char *arg)
{
    if (!argsText || !*argsText || !**argsText || !CheckForArg(*argsText, arg))
        return 0;
    std::string joined;
    for (const std::string &t : tokens(*argsText)) {
        if (t == arg)
            continue;
        if (!joined.empty())
            joined += ' ';
        joined += t;
    }
    std::free(*argsText);
    *argsText = joined.empty() ? nullptr : strdup(joined.c_str());
    return 1;
}

// Changes the line it is given: the line end and then the first '=' are overwritten. For
// startup_secd='-a -b' the component becomes complete with the arguments -a -b. A later line with
// an empty value keeps the arguments already recorded, while one with a value replaces them.
void ProcessComponent(char *line, COMPONENT *component)
{
    component->found = 1;
    component->partial = has(line, "startup_") ? 0 : 1;
    line[std::strcspn(line, "\r\n")] = 0;
    std::string value = line_value(line);
    char *eq = std::strchr(line, '=');
    if (eq)
        *eq = 0; // later tests see only the name part
    // One quote is taken off at each end, then the value is trimmed again for blanks that stood
    // inside the quotes.
    if (value.size() && value.front() == '\'')
        value.erase(0, 1);
    if (value.size() && value.back() == '\'')
        value.pop_back();
    value = trim(value);
    if (!value.empty())
        set_args(component, value);
}

void GetProtseqsInfo(MigrateData *mig)
{
    const char *env = std::getenv("RPC_SUPPORTED_PROTSEQS");
    if (env && *env) {
        std::string lower(env);
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("ncacn_ip_tcp") != std::string::npos)
            mig->protseq_bits |= 1;
        if (lower.find("ncadg_ip_udp") != std::string::npos)
            mig->protseq_bits |= 2;
        if (lower.find("ncacn_nb_stream") != std::string::npos)
            mig->protseq_bits |= 4;
    }
    // Covers an unset variable as well as one that names none of the three: TCP and UDP are then
    // assumed, 1 + 2 = 3.
    if (!mig->protseq_bits)
        mig->protseq_bits = 3;
}

unsigned GetSetupStateInfo(ConfigData *config, MigrateData *mig)
{
    FILE *f = std::fopen((std::string(DcePath) + "etc/setup_state").c_str(), "r");
    if (!f)
        return 0; // a missing state reads as empty
    // The DTS lines are judged together once all are read: a line without a value
    // (the "startup_" line of a clerk) says nothing about clerk or server.
    std::vector<std::string> dts_lines;
    while (char *raw = readLine(f)) {
        // ProcessComponent cuts the line at '=', so the DTS lines, whose options are examined
        // later, need this untouched copy.
        std::string keep(raw);
        char *line = raw;
        if (isCommentOrBlank(line)) {
            delete[] raw;
            continue;
        }
        if (has(line, "auditd"))
            ProcessComponent(line, &mig->audit);
        if (has(line, "cdsadv"))
            ProcessComponent(line, &mig->cds_cl);
        if (has(line, "cdsd")) {
            ProcessComponent(line, &mig->cds_srv);
            mig->cds_server_kind = 2;
            config->kinds[1] = '1';
        }
        if (has(line, "gdad"))
            ProcessComponent(line, &mig->gda);
        if (has(line, "secval"))
            ProcessComponent(line, &mig->sec_cl);
        // Leaving out env_secd lines also keeps them from being cut at '=' here, which the
        // DCEAUDITTRAILWRAP=1 test below relies on.
        if (has(line, "secd") && !has(line, "env_secd"))
            ProcessComponent(line, &mig->sec_srv);
        if (has(line, "pwd_strengthd"))
            ProcessComponent(line, &mig->pwdstr);
        if (has(line, "nsscelld"))
            ProcessComponent(line, &mig->nsswitch);
        if (has(line, "nsid"))
            ProcessComponent(line, &mig->nsid);
        if (has(line, "env_secd") && has(line, "DCEAUDITTRAILWRAP=1"))
            mig->wrap_audit_trail = 1;
        if (has(line, "dced"))
            ProcessComponent(line, &mig->rpc);
        if (has(line, "dtsd"))
            dts_lines.push_back(keep);
        delete[] raw;
    }
    std::fclose(f);

    // The host daemon's arguments get their prefix once, however many lines named it.
    if (mig->rpc.found) {
        RemoveArg(&mig->rpc.old_args, "-x");
        // With "-x -v" recorded the result is "-b -t 1440 -v"; with "-b -v" it is "-t 1440 -b -v",
        // so that -b does not appear twice. Without any arguments the prefix stands alone.
        std::string prefix = CheckForArg(mig->rpc.old_args, "-b") ? "-t 1440" : "-b -t 1440";
        set_args(&mig->rpc, mig->rpc.old_args ? prefix + " " + mig->rpc.old_args : prefix);
    }

    if (!dts_lines.empty()) {
        bool clerk = false, global = false;
        // Stays -1 if no line names a role, which is stored as 2 below.
        int role = -1;
        for (const std::string &l : dts_lines) {
            clerk = clerk || has(l.c_str(), "-c");
            global = global || has(l.c_str(), "-g");
            // "noncourier" contains "courier", so it has to be tested first. If several lines name
            // a role, the last one decides.
            if (has(l.c_str(), "noncourier"))
                role = 0;
            else if (has(l.c_str(), "courier"))
                role = 1;
        }
        // One line with -c makes all of them clerk lines. They are processed only now because
        // ProcessComponent cuts off the values that the loop above searches.
        for (std::string &l : dts_lines)
            ProcessComponent(l.data(), clerk ? &mig->dts_cl : &mig->dts_srv);
        if (clerk) {
            mig->dts_server_kind = 1;
        } else {
            config->courier_role = static_cast<unsigned char>(role < 0 ? 2 : role);
            mig->dts_server_kind = global ? 3 : 2;
            config->kinds[0] = global ? '2' : '1';
        }
    }
    return 0;
}

unsigned CheckIfPamConfigured(ConfigData *config, MigrateData *mig)
{
    (void)config;
    struct stat st;
    // The file's existence is the whole test. It must be made before CreateSsoCellFileIfNecessary
    // writes that same file, or the new file would be taken for a PAM configuration.
    if (stat((std::string(DcePath) + "etc/security/sso_cell").c_str(), &st) == 0) {
        mig->pam.found = 1;
        mig->pam.partial = 0;
    }
    return 0;
}
