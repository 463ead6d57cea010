// cellsave's command line: every command and switch, abbreviations, the checks, help and
// apropos, with their exact texts and exit codes, against a golden transcript.
#include "backup_test.h"

#include <fstream>
#include <sstream>

using namespace backup_test;

namespace {

std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream ss(line);
    std::string w;
    while (ss >> w)
        words.push_back(w);
    return words;
}

} // namespace

// golden/cli.txt: "$ <arguments>" lines, each followed by the expected standard output,
// standard error with every line marked "2> ", and a "[exit N]" line. The program is run
// as "./cellsave" from its own directory.
TEST(CellsaveCommandLine, GoldenTranscript)
{
    std::ifstream in(source("tests/backup/golden/cli.txt"));
    ASSERT_TRUE(in) << "golden file";
    std::string line, expected, actual;
    std::string bindir = std::string(DCEHOST_BINARY_DIR) + "/bin";
    while (std::getline(in, line)) {
        expected += line + "\n";
        if (line.rfind("$ ", 0) != 0)
            continue;
        std::vector<std::string> argv{"./cellsave"};
        for (auto &w : split(line.substr(2)))
            argv.push_back(w);
        char *cwd_name = get_current_dir_name();
        std::string cwd = cwd_name;
        free(cwd_name);
        EXPECT_EQ(chdir(bindir.c_str()), 0);
        auto r = run(argv);
        EXPECT_EQ(chdir(cwd.c_str()), 0);
        std::string err;
        std::istringstream es(r.err);
        for (std::string l; std::getline(es, l);)
            err += "2> " + l + "\n";
        actual += line + "\n" + r.out + err + "[exit " + std::to_string(r.status) + "]\n";
        while (std::getline(in, line)) {
            expected += line + "\n";
            if (line.rfind("[exit ", 0) == 0)
                break;
        }
    }
    EXPECT_EQ(actual, expected);
}

// A catalogue text found through NLSPATH replaces the built-in one; a catalogue text
// that asks for other arguments does not.
TEST(CellsaveCommandLine, CatalogueTextsReplaceBuiltInTexts)
{
    char tmpl[] = "/tmp/cellsave-nls.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string msg = dir + "/cellsv.msg";
    std::ofstream(msg) << "$set 1\n"
                          "4 \\tsave the directory service\n"
                          "5 \\tbad %d %d %d\n";
    ASSERT_EQ(run({"gencat", dir + "/cellsv.cat", msg}).status, 0);
    auto r = run({cellsave(), "help"}, -1, -1, {"NLSPATH=" + dir + "/%N", "LC_ALL=C"});
    EXPECT_EQ(r.status, 1);
    // the command's own catalogue directory comes first: it has the built-in texts
    EXPECT_NE(r.out.find("dumpcds         \tback up CDS data files"), std::string::npos) << r.out;
    // a copy of the program elsewhere finds only the given catalogue
    std::string copy = dir + "/cellsave";
    ASSERT_EQ(run({"cp", cellsave(), copy}).status, 0);
    r = run({copy, "help"}, -1, -1, {"NLSPATH=" + dir + "/%N", "LC_ALL=C"});
    EXPECT_NE(r.out.find("dumpcds         \tsave the directory service\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dumpdfs         \tback up DFS data files"), std::string::npos) << r.out;
    std::system(("rm -rf '" + dir + "'").c_str());
}
