// Shared by the response-file tests: a temporary directory kept when a test
// fails, the main log pointed into it, and read and write-back passes run over
// real files the way a configuration run does.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cellconf/messages.h"
#include "cellconf/rsp_file.h"
#include "cellconf/rsp_schema.h"
#include "cellconf/startup.h"

namespace rsptest {

namespace fs = std::filesystem;

class RspTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/rsptest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // every message of the test lands in a log of its own
        std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "%s/cellconf.log", dir.c_str());
        sp.log_failed = 0;
        sp.fallback_failed = 0;
    }

    void TearDown() override
    {
        CResponseFileElement::theInFile = nullptr;
        CResponseFileElement::theOutFile = nullptr;
        CResponseFileElement::theMode = 0;
        if (HasFailure())
            std::fprintf(stderr, "kept %s\n", dir.c_str());
        else
            fs::remove_all(dir);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    std::string put(const std::string &name, const std::string &text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    static std::string slurp(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string log() const { return slurp(path("cellconf.log")); }

    // How often a message text (or a part of it) was logged in this test.
    int logged(const std::string &needle) const
    {
        std::string text = log();
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    struct Pass {
        int status = 0;     // what the top list returned
        int openParens = 0; // sections left open at the end
        int failed = 0;     // the pass as a whole failed
    };

    // One pass over `in` with `tree`: read (out empty) or write back into `out`.
    Pass runPass(CCellValueList &tree, const std::string &in, const std::string &out = "")
    {
        Pass result;
        CResponseFile input;
        CResponseFile output;
        if (input.open(in.c_str(), "r") != 0) {
            result.failed = 1;
            return result;
        }
        if (!out.empty() && output.open(out.c_str(), "w") != 0) {
            input.close();
            result.failed = 1;
            return result;
        }
        CResponseFileElement::theInFile = &input;
        CResponseFileElement::theOutFile = out.empty() ? nullptr : &output;
        CResponseFileElement::theMode = out.empty() ? 0 : 1;
        CResponseFileValueList::openParens = 0;
        result.status = tree.processFile();
        result.openParens = CResponseFileValueList::openParens;
        result.failed = result.status == 1 || result.openParens != 0;
        if (input.close() != 0)
            result.failed = 1;
        if (!out.empty() && output.close() != 0)
            result.failed = 1;
        CResponseFileElement::theInFile = nullptr;
        CResponseFileElement::theOutFile = nullptr;
        CResponseFileElement::theMode = 0;
        return result;
    }

    // Reads `text` as a response file into `tree`.
    Pass readText(CCellValueList &tree, const std::string &text) { return runPass(tree, put("in.rsp", text)); }

    // Writes `tree` back over `text`; returns the written file.
    std::string writeBack(CCellValueList &tree, const std::string &text, Pass *pass = nullptr)
    {
        Pass p = runPass(tree, put("in.rsp", text), path("out.rsp"));
        if (pass != nullptr)
            *pass = p;
        return slurp(path("out.rsp"));
    }

    std::string dir;
};

} // namespace rsptest
