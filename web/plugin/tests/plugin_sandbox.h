// A web site in a sandbox: the installation at /opt/dcelocal (the wrapper, setuid root,
// ignores DCELOCAL), the registry fixture owned by the server's user www-data, users of
// the passwd and group fixtures, the wrapper at /usr/bin/skyhold_addkrb, the site at
// /srv/www with its programs in the wrapper's CGI directory /srv/www/cgi-bin (the build's
// default), and dcehttpd with the plug-in serving pages and CGI programs to curl.
#ifndef WEB_PLUGIN_TESTS_PLUGIN_SANDBOX_H
#define WEB_PLUGIN_TESTS_PLUGIN_SANDBOX_H

#include <httpd_test_host.h>
#include <sandbox/sandbox_test.h>

#include "../../../platform/cell/tests/fixture_store.h"

#include <filesystem>
#include <pwd.h>
#include <string>
#include <vector>

namespace websandbox {

inline const std::string kLocal = "/opt/dcelocal";
inline const std::string kWeb = kLocal + "/web"; // the server's own files
inline const std::string kSite = "/srv/www";
inline const std::string kCgi = kSite + "/cgi-bin";      // the wrapper's CGI directory
inline const std::string kCgiWww = kCgi + "/www";        // run through it as the server's user
inline const std::string kCgiOpen = kSite + "/cgi-open"; // run without it
inline const std::string kDocs = kSite + "/docs";
// the installation's setting of the wrapper's CGI directories (absent: the build's one)
inline const std::string kCgiDirsSetting = kLocal + "/etc/skyhold_cgi_dirs";

// dcesandbox options: the fixed paths, with fixtures made in dir (outside the sandbox).
inline std::vector<std::string> sandbox_options(const std::string &dir)
{
    std::string passwd = httpdtest::slurp("/etc/passwd") + "alice:x:4242:4242:Alice:/nonexistent:/usr/sbin/nologin\n" +
                         "rooty:x:0:0:another root:/root:/bin/sh\n" +
                         "bob:x:999:999:a system account:/nonexistent:/usr/sbin/nologin\n";
    std::string group = httpdtest::slurp("/etc/group") + "alice:x:4242:\nreaders:x:4243:alice\n";
    httpdtest::spit(dir + "/passwd", passwd);
    httpdtest::spit(dir + "/group", group);
    std::string wrapper = dir + "/skyhold_addkrb";
    std::filesystem::copy_file(httpdtest::bin("skyhold_addkrb"), wrapper,
                               std::filesystem::copy_options::overwrite_existing);
    ::chown(wrapper.c_str(), 0, 0);
    ::chmod(wrapper.c_str(), 04755);
    return {"-d",     kLocal,
            "--host", kLocal + "=",
            "--host", "/etc/passwd=" + dir + "/passwd",
            "--host", "/etc/group=" + dir + "/group",
            "--host", "/usr/bin/skyhold_addkrb=" + wrapper,
            "--host", kSite + "="};
}

inline void chown_to(const std::string &path, const char *user)
{
    struct passwd *pw = getpwnam(user);
    ASSERT_NE(pw, nullptr) << user;
    ASSERT_EQ(::chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0) << path;
}

// The installation and the site, inside the sandbox.
inline void make_site()
{
    setenv("DCELOCAL", kLocal.c_str(), 1);
    setenv("DCEHOST_TIME_SCALE", "10", 1);
    httpdtest::spit(kLocal + "/dce_cf.db", "cellname /.../test.cell\nhostname hosts/h1\n");
    ASSERT_EQ(fixture_store::create(std::string(DCEHOST_SOURCE_DIR) + "/platform/dce/tests/sec/registry.cell", kLocal,
                                    httpdtest::bin("dcecell")),
              0);
    ASSERT_EQ(httpdtest::run({"/bin/chown", "-R", "www-data", kLocal + "/var"}), 0);
    std::filesystem::create_directories(kWeb);
    chown_to(kWeb, "www-data");
    for (const std::string &d : {kSite, kDocs, kDocs + "/protected", kDocs + "/public", kDocs + "/stat",
                                 kDocs + "/keyed", kCgi, kCgiWww, kCgiOpen}) {
        std::filesystem::create_directories(d);
        ::chmod(d.c_str(), 0755);
    }
    httpdtest::spit(kDocs + "/protected/index.html", "<html><body><h1>Protected page</h1></body></html>\n");
    httpdtest::spit(kDocs + "/public/index.html", "<p>public</p>\n");
    httpdtest::spit(kDocs + "/stat/open.html", "<p>readable</p>\n");
    httpdtest::spit(kDocs + "/keyed/index.html", "<p>keyed</p>\n");
    for (const std::string &d : {kCgi, kCgiWww, kCgiOpen})
        std::filesystem::copy_file(httpdtest::bin("skyhold-whoami"), d + "/whoami",
                                   std::filesystem::copy_options::overwrite_existing);
}

// The server configuration; library: libskyhold6.so or libskyhold.so.
// init_params: more parameters of auth_init (the anonymous pair).
inline std::string site_config(const std::string &library = "libskyhold6.so", bool drop_login_at_end = true,
                               const std::string &init_params = "")
{
    std::string c =
        "Init fn=\"load-modules\" shlib=\"" + httpdtest::lib(library) +
        "\" funcs=\"auth_init,dce_authentication,dce_restrict,skyhold_send_cgi,dce_log,skyhold_uri_clean\"\n"
        "Init fn=\"load-modules\" shlib=\"" +
        httpdtest::lib("libskyhold_probe.so") +
        "\" funcs=\"context_probe\"\n"
        "Init fn=\"auth_init\" authServer=\"" +
        httpdtest::bin("websessd") + "\"" + init_params +
        "\n"
        "AuthTrans fn=\"basic-auth\" userfn=\"dce_authentication\"\n"
        "NameTrans fn=\"pfx2dir\" from=\"/cgi-bin\" dir=\"" +
        kCgi +
        "\" type=\"magnus-internal/cgi\"\n"
        "NameTrans fn=\"pfx2dir\" from=\"/cgi-www\" dir=\"" +
        kCgiWww +
        "\" type=\"magnus-internal/cgi\"\n"
        "NameTrans fn=\"pfx2dir\" from=\"/cgi-open\" dir=\"" +
        kCgiOpen +
        "\" type=\"magnus-internal/cgi\"\n"
        "NameTrans fn=\"pfx2dir\" from=\"/probe\" dir=\"" +
        kDocs +
        "/public\" type=\"text/x-probe\"\n"
        "NameTrans fn=\"document-root\" root=\"" +
        kDocs +
        "\"\n"
        "PathCheck fn=\"skyhold_uri_clean\"\n"
        "PathCheck fn=\"dce_restrict\" auth-path=\"" +
        kDocs +
        "/protected\"\n"
        "PathCheck fn=\"dce_restrict\" auth-path=\"" +
        kDocs +
        "/stat\" auth-stat=\"t\"\n"
        // cgi-www lies below cgi-bin: its own directive comes first and handles it
        "PathCheck fn=\"dce_restrict\" auth-path=\"" +
        kCgiWww +
        "\"\n"
        "PathCheck fn=\"dce_restrict\" auth-path=\"" +
        kCgi +
        "\" dceuid=\"true\"\n"
        "PathCheck fn=\"dce_restrict\" auth-path=\"" +
        kDocs + "/keyed\" keyfile=\"" + kLocal +
        "/krb5/v5srvtab\" keyfile-user=\"hosts/h1/self\"\n"
        "Service type=\"magnus-internal/cgi\" fn=\"skyhold_send_cgi\"\n"
        "Service type=\"text/x-probe\" fn=\"context_probe\"\n"
        "Service method=\"(GET|HEAD)\" fn=\"send-file\"\n";
    if (drop_login_at_end)
        c += "AddLog fn=\"dce_log\"\n";
    return c;
}

// dcehttpd as www-data with the site's configuration.
inline std::unique_ptr<httpdtest::Host> start_site(const std::string &config, int threads = 4)
{
    return std::make_unique<httpdtest::Host>(kWeb, config,
                                             std::vector<std::string>{"-u", "www-data", "-t", std::to_string(threads)});
}

} // namespace websandbox

#define IN_WEB_SANDBOX()                                                                                               \
    do {                                                                                                               \
        if (!sandbox::inside()) {                                                                                      \
            char tmpl[] = "/tmp/webplugin.XXXXXX";                                                                     \
            ASSERT_NE(mkdtemp(tmpl), nullptr);                                                                         \
            SANDBOX_RERUN_CURRENT_TEST_WITH({websandbox::sandbox_options(tmpl)});                                      \
            std::filesystem::remove_all(tmpl);                                                                         \
            return;                                                                                                    \
        }                                                                                                              \
        websandbox::make_site();                                                                                       \
    } while (0)

#endif
