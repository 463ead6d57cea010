// What a client sends reaches the plug-in as a path, Basic credentials and headers. For
// any of them: the path check refuses exactly the paths with an empty, "." or ".."
// element; the password is scrambled so that it unscrambles to what was sent, or not
// kept at all; no header of a name only the plug-in sets survives in any spelling while
// every other header stays, in order; and the CGI wrapper passes on no variable outside
// its allow-list.
// Input lines: the path, then "user:password", then headers "Name: value".
#include "../src/skyhold.h"
#include "../../../platform/httpd/src/host_internal.h"

#include <addkrb_policy.h>
#include <web/scrambler.h>

#include <fcntl.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Blocks {
    Session sn{pblock_create(2), nullptr};
    Request rq{};
    Blocks()
    {
        rq.vars = pblock_create(4);
        rq.reqpb = pblock_create(4);
        rq.headers = pblock_create(4);
        rq.srvhdrs = pblock_create(4);
    }
    ~Blocks()
    {
        for (pblock *pb : {sn.client, rq.vars, rq.reqpb, rq.headers, rq.srvhdrs})
            pblock_free(pb);
        std::free(rq.status_reason);
    }
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// a C string's view of a piece of input: up to its first NUL
std::string c_text(const std::string &s) { return s.substr(0, s.find('\0')); }

bool bad_path(const std::string &path)
{
    if (path.find("//") != std::string::npos)
        return true;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::size_t end = path.find('/', slash + 1);
        std::string element = path.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
        if (element == "." || element == "..")
            return true;
    }
    return false;
}

std::string header_key(const std::string &name)
{
    std::string key;
    for (char c : name)
        key += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

bool plugin_header(const std::string &name)
{
    std::string key = header_key(name);
    for (const char *own : {skyhold::kContextCred, skyhold::kContextGenid, skyhold::kUserName, skyhold::kCgiPath})
        if (key.rfind(own, 0) == 0)
            return true;
    return false;
}

std::string name_of(const std::string &entry) { return entry.substr(0, entry.find('=')); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    httpd::settings().error_log_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    check(buildtables(&password_encode_table, &password_decode_table) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines;
    std::string input(reinterpret_cast<const char *>(data), size);
    for (std::size_t at = 0; at <= input.size();) {
        std::size_t nl = input.find('\n', at);
        if (nl == std::string::npos)
            nl = input.size();
        lines.push_back(c_text(input.substr(at, nl - at)));
        at = nl + 1;
    }
    Blocks b;

    const std::string &path = lines[0];
    pblock_nvinsert("path", path.c_str(), b.rq.vars);
    int rc = skyhold_uri_clean(nullptr, &b.sn, &b.rq);
    check(rc == (bad_path(path) ? REQ_ABORTED : REQ_NOACTION));
    check((rc == REQ_ABORTED) == (b.rq.status_num == PROTOCOL_NOT_FOUND));

    if (lines.size() > 1) {
        const std::string &credentials = lines[1];
        std::size_t colon = credentials.find(':');
        pblock *pb = pblock_create(2);
        pblock_nvinsert("user", credentials.substr(0, colon).c_str(), pb);
        std::string password = colon == std::string::npos ? "" : credentials.substr(colon + 1);
        if (colon != std::string::npos)
            pblock_nvinsert("pw", password.c_str(), pb);
        check(dce_authentication(pb, &b.sn, &b.rq) == REQ_NOACTION);
        const char *user = pblock_findval("QUILLONI", b.rq.vars);
        check(user && credentials.compare(0, colon, user) == 0);
        const char *scrambled = pblock_findval("QUILLONP", b.rq.vars);
        if (colon == std::string::npos) {
            check(scrambled && std::strcmp(scrambled, " ") == 0);
        } else if (password.size() > CODEIT_MAX) {
            check(!scrambled && pblock_findval("pw", pb)[0] == '\0'); // refused and wiped
        } else {
            check(scrambled != nullptr);
            std::string back = scrambled;
            check(codeit(back.data(), password_decode_table) == 0 && back == password);
        }
        pblock_free(pb);
    }

    std::vector<std::pair<std::string, std::string>> sent;
    std::vector<std::string> env;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::size_t colon = lines[i].find(':');
        std::string name = lines[i].substr(0, colon);
        std::string value = colon == std::string::npos ? "" : lines[i].substr(colon + 1);
        std::size_t start = value.find_first_not_of(' ');
        value = start == std::string::npos ? "" : value.substr(start);
        sent.emplace_back(name, value);
        pblock_nvinsert(name.c_str(), value.c_str(), b.rq.headers);
        env.push_back("HTTP_" + header_key(name) + "=" + value);
        env.push_back(name + "=" + value); // as if the server passed it on under its own name
    }
    skyhold::remove_plugin_headers(b.rq.headers);
    std::size_t kept = 0;
    for (const auto &[name, value] : sent) {
        if (plugin_header(name))
            continue;
        pb_param *p = pblock_nth(b.rq.headers, static_cast<int>(kept++));
        check(p && name == p->name && value == p->value);
    }
    check(pblock_nth(b.rq.headers, static_cast<int>(kept)) == nullptr);

    std::vector<std::string> passed = addkrb::allowed_environment(env);
    check(!passed.empty() && passed.back() == std::string("PATH=") + addkrb::kSafePath);
    for (std::size_t i = 0; i + 1 < passed.size(); ++i) {
        std::string name = name_of(passed[i]);
        check(!name.empty() && name != "PATH" && name != "IFS" && name.rfind("LD_", 0) != 0 &&
              name.rfind("DCE", 0) != 0 && name.rfind("KRB5", 0) != 0 && name != "BASH_ENV" && name != "ENV");
        for (std::size_t j = 0; j < i; ++j)
            check(name_of(passed[j]) != name);
        bool from_input = false;
        for (const std::string &e : env)
            from_input = from_input || e == passed[i];
        check(from_input);
    }
    return 0;
}
