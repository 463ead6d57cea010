// The namespace tools against golden transcripts: each golden/*.txt runs in a fresh
// stand-in installation (cell /.../c, TZ=UTC, no login context), case after case, so
// earlier cases build what later ones list:
//   $ [NAME=value ...] program word 'word with blanks'
//   <standard output, line by line>
//   ! <standard error, line by line>
//   = <exit status>
// Programs are the build's bin/ programs; "@GOLDEN@" in a word stands for this directory
// (each transcript starts from its own fixture, golden/<name>.cell, made with dcecell dump). '#' lines are comments; blank lines end a case,
// so an empty line of standard output is written "~".
// NS_WRITE_GOLDEN=1 rewrites the transcripts from what the programs print (read the diff).
#include "command_run.h"

#include <algorithm>
#include <cstdlib>

namespace {

namespace fs = std::filesystem;

struct Case {
    int line = 0;
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> argv;
    std::string out, err;
    int status = 0;
};

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> w;
    std::string word;
    bool in = false, quoted = false;
    for (char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            in = true;
        } else if (c == ' ' && !quoted) {
            if (in)
                w.push_back(word);
            word.clear();
            in = false;
        } else {
            word += c;
            in = true;
        }
    }
    if (in)
        w.push_back(word);
    return w;
}

std::vector<Case> load(const fs::path &file)
{
    std::vector<Case> cases;
    std::ifstream in(file);
    std::string line;
    Case *c = nullptr;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.rfind("$ ", 0) == 0) {
            c = &cases.emplace_back();
            c->line = n;
            for (auto &w : words(line.substr(2))) {
                auto eq = w.find('=');
                if (c->argv.empty() && eq != std::string::npos)
                    c->env[w.substr(0, eq)] = w.substr(eq + 1);
                else
                    c->argv.push_back(w);
            }
        } else if (!c || line.rfind('#', 0) == 0) {
            continue;
        } else if (line.empty()) {
            c = nullptr;
        } else if (line.rfind("! ", 0) == 0 || line == "!") {
            c->err += line.substr(std::min<size_t>(2, line.size())) + "\n";
        } else if (line.rfind("= ", 0) == 0) {
            c->status = std::atoi(line.c_str() + 2);
        } else if (line == "~") {
            c->out += "\n";
        } else {
            c->out += line + "\n";
        }
    }
    return cases;
}

std::string render(const Case &c, const cmdtest::Output &o)
{
    std::string s = "$ ";
    for (const auto &[k, v] : c.env)
        s += k + "=" + v.value_or("") + " ";
    for (size_t i = 0; i < c.argv.size(); ++i) {
        const auto &w = c.argv[i];
        bool quote = w.empty() || w.find(' ') != std::string::npos;
        s += (i ? " " : "") + (quote ? "'" + w + "'" : w);
    }
    s += "\n";
    std::istringstream out(o.out), err(o.err);
    std::string l;
    while (std::getline(out, l))
        s += (l.empty() ? "~" : l) + "\n";
    while (std::getline(err, l))
        s += (l.empty() ? "!" : "! " + l) + "\n";
    return s + "= " + std::to_string(o.status) + "\n";
}

class Golden : public cmdtest::TempTree, public ::testing::WithParamInterface<std::string> {};

TEST_P(Golden, Transcript)
{
    fs::path file = fs::path(NS_GOLDEN_DIR) / GetParam();
    cmdtest::Spit(dir / "dce_cf.db", "cellname /.../c\nhostname hosts/h\n");
    std::string rewritten, header;
    {
        std::ifstream in(file);
        std::string l;
        while (std::getline(in, l) && l.rfind("$ ", 0) != 0)
            header += l + "\n";
    }
    for (const auto &c : load(file)) {
        std::map<std::string, std::optional<std::string>> env = {
            {"DCELOCAL", dir.string()}, {"TZ", "UTC"}, {"KRB5CCNAME", std::nullopt}, {"NLSPATH", std::nullopt}};
        for (const auto &[k, v] : c.env)
            env[k] = v;
        std::vector<std::string> args(c.argv.begin() + 1, c.argv.end());
        for (auto &a : args)
            if (auto at = a.find("@GOLDEN@"); at != std::string::npos)
                a.replace(at, 8, NS_GOLDEN_DIR);
        auto o = Run(c.argv[0], args, "", env);
        // the full path of the program is not what a user types
        std::string bin = cmdtest::Program("");
        for (std::string *s : {&o.out, &o.err})
            for (size_t at; (at = s->find(bin)) != std::string::npos;)
                s->erase(at, bin.size());
        EXPECT_EQ(o.out, c.out) << GetParam() << ":" << c.line;
        EXPECT_EQ(o.err, c.err) << GetParam() << ":" << c.line;
        EXPECT_EQ(o.status, c.status) << GetParam() << ":" << c.line;
        rewritten += (rewritten.empty() ? "" : "\n") + render(c, o);
    }
    if (std::getenv("NS_WRITE_GOLDEN"))
        cmdtest::Spit(file, header + rewritten);
}

std::vector<std::string> transcripts()
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(NS_GOLDEN_DIR))
        if (e.path().extension() == ".txt")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Tools, Golden, ::testing::ValuesIn(transcripts()), [](const auto &info) {
    std::string n = info.param.substr(0, info.param.find('.'));
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
});

} // namespace
