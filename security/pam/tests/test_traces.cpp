// The debug traces of pam_cell and cellpamhelp, read from a private /dev/log: transactions
// over Linux-PAM (pam_start_confdir, a service file with "debug") with the real helper, and
// each function's entry followed by its exit with its result.
//
// This program replaces strdup (so that a copy can be refused for want of memory in a real
// run) and is therefore a program of its own.
#include "pam_test_support.h"
#include "pam_transaction.h"
#include "syslog_capture.h"

#include <sandbox/sandbox_test.h>

#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <regex>

using pamtest::find_line;
using pamtest::Installation;
using pamtest::Script;
using pamtest::SyslogCapture;
using pamtest::Transaction;

namespace {

// the one text whose copy the allocator refuses, or null
std::atomic<const char *> refused_copy{nullptr};

} // namespace

// Every strdup of this process, pam_cell's included (the module's undefined symbols are
// looked up here first): a copy of the refused text finds no memory.
extern "C" char *strdup(const char *s)
{
    const char *refused = refused_copy.load();
    if (refused && std::strcmp(s, refused) == 0) {
        errno = ENOMEM;
        return nullptr;
    }
    const size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(std::malloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

namespace {

#define INSIDE_SANDBOX()                                                                                               \
    if (!sandbox::inside()) {                                                                                          \
        SANDBOX_RERUN_CURRENT_TEST();                                                                                  \
        return;                                                                                                        \
    }

enum side { module_side, helper_side };

struct traced {
    const char *fn;
    side where;
    const char *result; // what follows "<fn" on its exit line (a regular expression)
};

// the lines of this process's thread (the module) or of a helper's
bool on_side(const std::string &line, side where)
{
    static const std::string me = "): [" + std::to_string(syscall(SYS_gettid)) + "] ";
    return where == module_side ? line.find(me) != std::string::npos : line.find("]: [") != std::string::npos;
}

// "[<thread>] " of a trace line
std::string thread_of(const std::string &line)
{
    size_t open = line.find(": [");
    return line.substr(open + 2, line.find("] ", open) - open - 1);
}

// Checks that fn's entry shows, and after it, from the same thread, an exit whose result
// matches; says what was missing.
void expect_traced(const std::vector<std::string> &lines, const traced &row)
{
    SCOPED_TRACE(std::string(row.fn) + (row.where == module_side ? " in pam_cell" : " in cellpamhelp"));
    const std::string entry = std::string("] >") + row.fn;
    const std::regex exit("\\] <" + std::string(row.fn) + "(" + row.result + ")$");
    const std::regex any_exit("\\] <" + std::string(row.fn) + "( |$)");
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &in = lines[i];
        if (!on_side(in, row.where) || in.size() < entry.size() ||
            in.compare(in.size() - entry.size(), entry.size(), entry) != 0)
            continue;
        const std::string thread = thread_of(in);
        for (size_t j = i + 1; j < lines.size(); ++j)
            if (lines[j].find(thread) != std::string::npos && std::regex_search(lines[j], any_exit)) {
                if (std::regex_search(lines[j], exit))
                    return;
                break; // its first exit has another result: look at a later entry
            }
    }
    ADD_FAILURE() << "no entry of " << row.fn << " followed by its exit with a result matching \"" << row.result
                  << "\"";
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    return all;
}

class PamTraces : public ::testing::Test {
  protected:
    void SetUp() override
    {
        setenv("DCEHOST_TIME_SCALE", "10", 1);
        unsetenv("KRB5CCNAME");
        ASSERT_TRUE(cell.ok());
        confdir = cell.dir() + "/pam.d";
        std::filesystem::create_directories(confdir);
        std::ofstream(confdir + "/cellpam") << "auth required " << pamtest::module_path << " debug warnexpire=30\n"
                                            << "account required " << pamtest::module_path << " debug\n"
                                            << "password required " << pamtest::module_path << " debug retries=3\n";
    }
    Installation cell;
    std::string confdir;
};

} // namespace

TEST_F(PamTraces, EachFunctionShowsItsEntryAndItsExitWithItsResult)
{
    INSIDE_SANDBOX();
    cell.sso_cell("# the cells of this host\ndefaultCell = /.../test.cell\naltcells /.../a.cell, ,/.../b.cell\n");
    SyslogCapture log(cell.dir() + "/syslog");
    ASSERT_TRUE(log.ok()) << "a private /dev/log: " << strerror(errno);
    {
        // authentication twice (the second replaces the first's items), credentials, account
        Script s{{"wonderland", "wonderland"}, {}, {}};
        Transaction t(confdir, "alice", &s);
        EXPECT_EQ(t.authenticate(), PAM_SUCCESS);
        EXPECT_EQ(t.authenticate(), PAM_SUCCESS);
        EXPECT_EQ(t.setcred(PAM_ESTABLISH_CRED), PAM_SUCCESS);
        EXPECT_EQ(t.account(), PAM_SUCCESS);
    }
    {
        // a wrong old password: the reply names its reason by message id
        Script s{{"wrong"}, {}, {}};
        Transaction t(confdir, "alice", &s);
        EXPECT_EQ(t.chauthtok(), PAM_PERM_DENIED);
    }
    {
        Script s{{"wonderland", "through-the-glass", "through-the-glass"}, {}, {}};
        Transaction t(confdir, "alice", &s);
        EXPECT_EQ(t.chauthtok(), PAM_SUCCESS);
    }
    const std::vector<std::string> &lines = log.stop();
    SCOPED_TRACE(joined(lines));

    const char *const num = " -?[0-9]+", *const ptr = " 0x[0-9a-f]+", *const yes = " 1";
    const traced table[] = {
        // the sso_cell parser
        {"sso_cell_path", module_side, " `.*/etc/security/sso_cell'"},
        {"read_sso_file", module_side, " 0"},
        {"parse_sso_text", module_side, " 2"},
        {"parse_line", module_side, ""},
        {"skip_ws", module_side, " `.*'"},
        {"starts_with_nocase", module_side, yes},
        {"skip_ws_and_equals", module_side, " `/\\.\\.\\./a\\.cell, ,/\\.\\.\\./b\\.cell'"},
        {"first_word", module_side, " `/\\.\\.\\./b\\.cell'"},
        {"parse_cell_list", module_side, " 0"},
        {"free_cell_list", module_side, ""},
        // the record codec
        {"layout_of<cf_get_cell_ret>", module_side, " 2"},
        {"layout_of<auth_arg>", helper_side, " 6"},
        {"check_record", module_side, yes},
        {"check_record", helper_side, yes},
        {"check_bytes", module_side, yes},
        {"check_field", module_side, yes},
        {"check_text", module_side, yes},
        {"check_text", helper_side, yes},
        {"put_text", module_side, yes},
        {"put_text", helper_side, yes},
        {"put_secret", module_side, yes},
        {"get_text", module_side, num},
        {"known_result", module_side, yes},
        {"known_msgid", module_side, yes},
        {"send_record", module_side, yes},
        {"send_record", helper_side, yes},
        {"recv_record", module_side, yes},
        {"recv_record", helper_side, yes},
        {"send", module_side, yes},
        {"recv", module_side, yes},
        {"action_name", module_side, " `auth'"},
        {"action_name", helper_side, " `account'"},
        // messages
        {"builtin_message", module_side, ptr},
        {"pam_cell_message", module_side, ptr},
        {"format_message", module_side, " `Permission denied'"},
        {"vformat", module_side, ""},
        // one-line accessors and small helpers
        {"dce_pam_get_child", module_side, " 0"},
        {"dce_pam_get_child", helper_side, " 1"},
        {"dce_pam_set_child", helper_side, ""},
        {"dcelocal_dir", module_side, " `/.*'"},
        {"helper_path", module_side, " `/.*/bin/cellpamhelp'"},
        {"reply_timeout_ms", module_side, num},
        {"now_ms", module_side, num},
        {"wipe", module_side, ""},
        {"state", module_side, ptr},
        {"bounded", module_side, " `/\\.\\.\\./test\\.cell/alice'"},
        {"uc", helper_side, ptr},
        {"text_of", helper_side, " `.*'"},
        {"fill_account", helper_side, ""},
        {"opts", module_side, ""},
        {"ident", module_side, " `pam_cell\\(auth\\)'"},
        {"keep_libdce_loaded", module_side, ""},
        {"matches", module_side, yes},
        {"parse_warnexpire", module_side, ""},
        {"parse_retries", module_side, ""},
        {"to_wire_flags", module_side, " 0"},
        {"clear_stored_context", module_side, ""},
        {"nil_cleanup", module_side, ""},
        {"set", module_side, ""},
        {"clear", module_side, ""},
        {"empty", module_side, " 0"},
        {"c_str", module_side, ptr},
        {"silent", module_side, " 0"},
        {"change::~change", module_side, ""},
    };
    for (const traced &row : table)
        expect_traced(lines, row);
}

TEST_F(PamTraces, ARefusedRecordIsTracedToItsCheck)
{
    INSIDE_SANDBOX();
    // a helper that answers the local cell's record (1032 bytes) with bytes that are no text,
    // and every other request with a record of the wrong size, then reads until the module
    // hangs up: nothing waits on a time-out, so a slow start of the helper changes nothing
    const std::string helper = cell.dir() + "/bin/cellpamhelp";
    std::filesystem::remove(helper);
    std::ofstream(helper) << "#!/bin/sh\neval \"head -c 1032 /dev/zero | tr '\\\\0' '\\\\377' >&$2\"\n"
                             "exec cat <&\"$2\" >/dev/null\n";
    chmod(helper.c_str(), 0755);
    SyslogCapture log(cell.dir() + "/syslog");
    ASSERT_TRUE(log.ok()) << "a private /dev/log: " << strerror(errno);
    {
        Script s{{"wonderland"}, {}, {}};
        Transaction t(confdir, "alice", &s);
        EXPECT_EQ(t.authenticate(), PAM_AUTH_ERR);
    }
    const std::vector<std::string> &lines = log.stop();
    SCOPED_TRACE(joined(lines));
    const traced table[] = {
        {"check_text", module_side, " 0"},         {"check_field", module_side, " 0"},
        {"check_bytes", module_side, " 0"},        {"check_record", module_side, " 0"},
        {"log_malformed_record", module_side, ""}, {"recv_record", module_side, " 0"},
        {"read_failed", module_side, ""},
    };
    for (const traced &row : table)
        expect_traced(lines, row);
    EXPECT_GE(find_line(lines, {"malformed record of 1032 bytes"}), 0);
}

TEST_F(PamTraces, AlternateCellsLostForWantOfMemoryShowWhyInTheParsersTrace)
{
    INSIDE_SANDBOX();
    // the copy the parser makes of the altcells value finds no memory
    static const char value[] = "/.../a.cell,/.../b.cell";
    cell.sso_cell(std::string("defaultcell /.../test.cell\naltcells ") + value + "\n");
    SyslogCapture log(cell.dir() + "/syslog");
    ASSERT_TRUE(log.ok()) << "a private /dev/log: " << strerror(errno);
    refused_copy = value;
    {
        Script s{{"wonderland"}, {}, {}};
        Transaction t(confdir, "alice", &s);
        EXPECT_EQ(t.authenticate(), PAM_SUCCESS) << "the default cell still counts";
    }
    refused_copy = nullptr;
    const std::vector<std::string> &lines = log.stop();
    SCOPED_TRACE(joined(lines));
    expect_traced(lines, {"parse_cell_list", module_side, " 27"});
    const long refused = find_line(lines, {"<parse_cell_list 27"});
    EXPECT_GT(find_line(lines,
                        {std::string("Bad cell list `") + value + "' (check " + cell.dir() + "/etc/security/sso_cell)"},
                        static_cast<size_t>(refused > 0 ? refused : 0)),
              refused);
    EXPECT_GE(find_line(lines, {"Default cell is /.../test.cell"}), 0);
    EXPECT_LT(find_line(lines, {"Alternate cellname"}), 0);
}
