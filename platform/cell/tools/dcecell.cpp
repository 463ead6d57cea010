// dcecell: creates the stand-in cell store from a fixture file, dumps it, edits it.
//   dcecell create <fixture>            new store under $DCELOCAL/var from the fixture
//   dcecell load <fixture>              adds the fixture's records to the store
//   dcecell dump                        every record, as fixture lines
//   dcecell add <keyword> <words...>    adds one record
//   dcecell remove <keyword> <words...> removes the matching records
//   dcecell nsgenerate <dirs> <objects>  fixture of a generated namespace (stdout)
// A fixture of "-" is read from standard input.
#include <cell/namespace_generate.h>
#include <cell/store.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

int usage()
{
    std::cerr << "usage: dcecell create <fixture> | load <fixture> | dump |"
                 " add <keyword> <words...> | remove <keyword> <words...> |"
                 " nsgenerate <directories> <objects per directory>\n";
    return 2;
}

int load(cell::Store &s, const std::string &file)
{
    std::string err;
    if (file == "-")
        err = cell::load_fixture(s, std::cin, "<stdin>");
    else {
        std::ifstream in(file);
        if (!in) {
            std::cerr << "dcecell: cannot read " << file << "\n";
            return 1;
        }
        err = cell::load_fixture(s, in, file);
    }
    if (!err.empty()) {
        std::cerr << "dcecell: " << err << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    std::string path = cell::default_path();
    std::string err;
    if (cmd == "nsgenerate") {
        // bounded so that every generated name stays a valid entry name
        int dirs = argc == 4 ? std::atoi(argv[2]) : -1, objects = argc == 4 ? std::atoi(argv[3]) : -1;
        if (dirs < 0 || objects < 0 || dirs > 100000 || objects > 100000)
            return usage();
        cell::ns_generate_fixture(std::cout, dirs, objects);
        return std::cout.flush() ? 0 : 1;
    }
    if (cmd == "create") {
        if (argc != 3)
            return usage();
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            std::cerr << "dcecell: " << path << " already exists\n";
            return 1;
        }
        auto s = cell::Store::open(path, true, err);
        if (!s) {
            std::cerr << "dcecell: " << err << "\n";
            return 1;
        }
        int rc = load(*s, argv[2]);
        if (rc != 0) {
            s.reset();
            for (const char *ext : {"", "-wal", "-shm"})
                unlink((path + ext).c_str());
        }
        return rc;
    }
    // an existing store, brought up to the current set of tables
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::cerr << "dcecell: no cell store at " << path << "\n";
        return 1;
    }
    auto s = cell::Store::open(path, true, err);
    if (!s) {
        std::cerr << "dcecell: " << err << "\n";
        return 1;
    }
    if (cmd == "load" && argc == 3)
        return load(*s, argv[2]);
    if (cmd == "dump" && argc == 2) {
        cell::dump(*s, std::cout);
        return std::cout.flush() ? 0 : 1;
    }
    if ((cmd == "add" || cmd == "remove") && argc >= 3) {
        const cell::Section *sec = cell::find_section(argv[2]);
        if (!sec) {
            std::cerr << "dcecell: unknown record \"" << argv[2] << "\"\n";
            return 1;
        }
        cell::Words w(argv + 3, argv + argc);
        bool ok = s->transaction(
            [&](std::string &e) {
                e = cmd == "add" ? sec->add(*s, w) : sec->remove(*s, w);
                return e.empty();
            },
            err);
        if (!ok) {
            std::cerr << "dcecell: " << err << "\n";
            return 1;
        }
        return 0;
    }
    return usage();
}
