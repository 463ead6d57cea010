// Command lines of the test programs against golden transcripts (tests/golden/*.txt).
//
// A transcript holds cases separated by blank lines; '#' lines are comments:
//   $ [NAME=value ...] program word 'word with blanks' ''
//   <standard output, line by line>
//   ! <standard error, line by line>
//   = <exit status>
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// Turns the transcript files into one parameterized test for each case. loadCases reads the files,
// using splitCommand to cut a command line into words, and CmdTranscript passes the words to
// runProgram and compares both streams and the exit status. A case that lists no output, no error
// lines or no status expects empty streams and status 0.
struct Case {
    std::string where; // file:line
    std::vector<std::string> env;
    std::vector<std::string> argv;
    std::string out;
    std::string err;
    int exitStatus = 0;
};

std::vector<std::string> splitCommand(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            // A quote starts a word even with nothing inside, so '' gives an empty argument.
            // Quoted and bare parts that touch form one word: a'b c'd becomes "ab cd".
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

std::vector<Case> loadCases()
{
    std::vector<Case> cases;
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(std::string(DCEHOST_TEST_DIR) + "/tests/golden"))
        if (e.path().extension() == ".txt")
            files.push_back(e.path());
    // Directory order is unspecified; sorting keeps the order of the tests the same from run to
    // run.
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
        std::ifstream in(file);
        std::string line;
        int lineNo = 0;
        Case *c = nullptr;
        while (std::getline(in, line)) {
            lineNo++;
            if (line.rfind("$ ", 0) == 0) {
                cases.emplace_back();
                // Valid only until the next emplace_back, which may move the cases; it is
                // therefore set again for each new one.
                c = &cases.back();
                c->where = file.stem().string() + "_" + std::to_string(lineNo);
                for (auto &w : splitCommand(line.substr(2))) {
                    // Settings count only ahead of the program's name; a later word such as a=b
                    // stays an argument.
                    if (c->argv.empty() && w.find('=') != std::string::npos)
                        c->env.push_back(w);
                    else
                        c->argv.push_back(w);
                }
            } else if (!c || line.rfind('#', 0) == 0) {
                continue;
            } else if (line.empty()) {
                // Ends the case: what follows is ignored until the next "$ " line.
                c = nullptr;
            } else if (line.rfind("! ", 0) == 0) {
                c->err += line.substr(2) + "\n";
            } else if (line.rfind("= ", 0) == 0) {
                c->exitStatus = std::stoi(line.substr(2));
            } else {
                c->out += line + "\n";
            }
        }
    }
    return cases;
}

// googletest finds this by argument-dependent lookup and shows a failing case as its command line.
void PrintTo(const Case &c, std::ostream *os)
{
    for (const auto &w : c.argv)
        *os << w << ' ';
}

class CmdTranscript : public testing::TestWithParam<Case> {};

TEST_P(CmdTranscript, Matches)
{
    const Case &c = GetParam();
    ProgramResult r = runProgram(c.argv, c.env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(Golden, CmdTranscript, testing::ValuesIn(loadCases()),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.where; });

} // namespace
