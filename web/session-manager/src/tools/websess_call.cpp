// websess-call: calls websessd as the plug-in does, for tests and the demonstration.
//
//   websess-call <binding file | string binding> create <user> [count]
//   websess-call <binding file | string binding> destroy <user>
//
// The password is read as one line from standard input, never from the command line.
// create prints, per call: status, failure id, credential cache name and number, and
// the exported context's length (never its bytes: it is a credential). Exit status 0
// when every call returned status 0 (or 1: password must change), else 1; 2 for usage.
#include <web/profile.h>
#include <web/websess_if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

counted_string *counted(const std::string &text)
{
    auto *c = static_cast<counted_string *>(std::calloc(1, COUNTED_STRING_SIZE(text.size() + 1)));
    c->length = static_cast<idl_long_int>(text.size() + 1);
    std::memcpy(c->string, text.c_str(), text.size() + 1);
    return c;
}

void wipe_free(counted_string *c)
{
    if (c != nullptr) {
        explicit_bzero(c->string, static_cast<std::size_t>(c->length));
        std::free(c);
    }
}

int usage()
{
    std::fprintf(stderr, "usage: websess-call <binding file | string binding> create <user> [count]\n"
                         "       websess-call <binding file | string binding> destroy <user>\n"
                         "The password is read from standard input.\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5)
        return usage();
    std::string where = argv[1], op = argv[2], user = argv[3];
    long count = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 1;
    if ((op != "create" && op != "destroy") || count < 1 || (op == "destroy" && argc == 5))
        return usage();

    char binding_text[1024];
    if (where.find(':') != std::string::npos && access(where.c_str(), F_OK) != 0)
        std::snprintf(binding_text, sizeof binding_text, "%s", where.c_str());
    else
        GetPrivateProfileString(binding_text, sizeof binding_text, where.c_str(), "SERVER", "String Binding", "None");
    if (std::strcmp(binding_text, "None") == 0) {
        std::fprintf(stderr, "websess-call: no string binding in %s\n", where.c_str());
        return 1;
    }
    handle_t h = nullptr;
    unsigned32 st;
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(binding_text), &h, &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "websess-call: bad string binding %s (0x%x)\n", binding_text, st);
        return 1;
    }

    char line[4096];
    std::string password;
    if (std::fgets(line, sizeof line, stdin) != nullptr) {
        password = line;
        if (!password.empty() && password.back() == '\n')
            password.pop_back();
        explicit_bzero(line, sizeof line);
    }
    counted_string *u = counted(user);
    int rc = 0;
    for (long i = 0; i < count; ++i) {
        counted_string *p = counted(password);
        if (op == "destroy") {
            error_status_t status = destroy_session(h, u, p);
            std::printf("status 0x%x\n", status);
            rc = status == 0 ? 0 : 1;
        } else {
            counted_string *ex = nullptr, *cred = nullptr;
            idl_long_int number = 0, failure = -1;
            error_status_t status = create_session(h, u, p, &ex, &cred, &number, &failure);
            std::printf("status 0x%x failure %d credentials %s number %x export %d\n", status, failure,
                        cred != nullptr && cred->length > 0 ? reinterpret_cast<char *>(cred->string) : "-",
                        static_cast<unsigned>(number), ex != nullptr ? ex->length : 0);
            if (status != 0 && status != WEBSESS_STATUS_PASSWORD_MUST_CHANGE)
                rc = 1;
            wipe_free(ex);
            std::free(cred);
        }
        wipe_free(p);
    }
    explicit_bzero(password.data(), password.size());
    std::free(u);
    rpc_binding_free(&h, &st);
    return rc;
}
