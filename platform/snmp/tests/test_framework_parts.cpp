// The framework's own parts without a master: the view over an agent's tables (leaf
// order, where a GETNEXT lands, refusal of broken tables) and the registration file.
#include "framework.h"
#include "mib_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using ssa::MibView;
using ssa::NextStep;
using ssa::Oid;

namespace {

// Exercises MibView on a small hand-built set of tables and read_settings on a temporary file.
// Tables links a scalar and two columns behind a root node; one test checks the leaf order and the
// look-ups over it, another spoils one detail at a time and expects build to name the trouble. The
// accessors are there because build refuses null ones; the view does not call them. The file test
// rewrites one path for each case and finally removes it to reach the defaults.
int32_t get_int(void *v)
{
    *static_cast<int32_t *>(v) = 1;
    return MIB_OK;
}
int32_t get_entry(int32_t, void **r, MibRowIndex *)
{
    *r = nullptr;
    return MIB_NO_ROW;
}
void free_entry(void *) {}

// a scalar 1.3.9.1.1 and a table 1.3.9.2.1 with columns 1 and 2
struct Tables {
    // One array holds three identifiers back to back: entries 0 to 4 are the scalar 1.3.9.1.1, 5
    // to 10 are column 1 as 1.3.9.2.1.1, and 11 to 16 are column 2 as 1.3.9.2.1.2.
    uint32_t subids[17] = {1, 3, 9, 1, 1, 1, 3, 9, 2, 1, 1, 1, 3, 9, 2, 1, 2};
    MibEntry entry{nullptr, 1, get_entry, free_entry};
    // The rows point into this same object, so a Tables must be used in place; a copy would still
    // point at the original's members.
    MibObject object{{&subids[0], 5}, MIB_SYNTAX_INTEGER, nullptr, 1, 1, get_int, nullptr, nullptr};
    MibColumn col1{{&subids[5], 6}, MIB_SYNTAX_INTEGER, nullptr, 1, 2, nullptr, nullptr, &entry, 0};
    MibColumn col2{{&subids[11], 6}, MIB_SYNTAX_INTEGER, nullptr, 1, 2, nullptr, nullptr, &entry, 4};
    MibNode nodes[4];
    Tables()
    {
        nodes[0] = MibNode{nullptr, nullptr, nullptr, &nodes[1], "root", 1, MIB_NODE_INNER, nullptr};
        nodes[1] = MibNode{nullptr, nullptr, nullptr, &nodes[2], "scalar", 1, MIB_NODE_OBJECT, &object};
        nodes[2] = MibNode{nullptr, nullptr, nullptr, &nodes[3], "col1", 1, MIB_NODE_COLUMN, &col1};
        nodes[3] = MibNode{nullptr, nullptr, nullptr, nullptr, "col2", 2, MIB_NODE_COLUMN, &col2};
    }
};

TEST(MibView, LeavesInOrderAndWhereANextLands)
{
    Tables t;
    MibView view;
    ASSERT_EQ(view.build(&t.nodes[0], 4), "");
    EXPECT_EQ(view.prefix(), (Oid{1, 3, 9}));
    ASSERT_EQ(view.leaves().size(), 3u);

    struct Case {
        Oid from;
        NextStep step;
    } cases[] = {
        {{1, 3}, {0, 0, 0}},
        {{1, 3, 9, 1, 1}, {0, 0, 0}},
        {{1, 3, 9, 1, 1, 0}, {1, MIB_SEARCH_FIRST, 0}},
        {{1, 3, 9, 2}, {1, MIB_SEARCH_FIRST, 0}},
        {{1, 3, 9, 2, 1, 1, 5}, {1, MIB_SEARCH_NEXT, 5}},
        {{1, 3, 9, 2, 1, 1, 0}, {1, MIB_SEARCH_NEXT, 0}},
        {{1, 3, 9, 2, 1, 1, 4294967295u}, {2, MIB_SEARCH_FIRST, 0}},
        {{1, 3, 9, 2, 1, 2, 7, 3}, {2, MIB_SEARCH_NEXT, 7}},
        {{1, 3, 9, 3}, {3, 0, 0}},
    };
    for (const Case &c : cases) {
        NextStep s = view.first_step(c.from);
        EXPECT_EQ(s.leaf, c.step.leaf) << testing::PrintToString(c.from);
        EXPECT_EQ(s.search, c.step.search) << testing::PrintToString(c.from);
        EXPECT_EQ(s.after, c.step.after) << testing::PrintToString(c.from);
    }
    EXPECT_EQ(view.containing({1, 3, 9, 1, 1, 0}), 0);
    EXPECT_EQ(view.containing({1, 3, 9, 2, 1, 2, 9}), 2);
    // 1.3.9.2.1 sorts after the scalar without extending it and stops short of both columns, so no
    // leaf holds it.
    EXPECT_EQ(view.containing({1, 3, 9, 2, 1}), -1);
    EXPECT_EQ(view.containing({1, 3, 9, 1}), -1);
}

TEST(MibView, BrokenTablesAreRefused)
{
    struct Case {
        const char *what;
        void (*spoil)(Tables &);
        const char *why;
    } cases[] = {
        {"columns out of order", [](Tables &t) { t.subids[16] = 0; }, "out of identifier order"},
        // a loop comes back to a leaf already seen, out of order
        {"a loop in the leaf chain", [](Tables &t) { t.nodes[3].next_leaf = &t.nodes[2]; }, "out of identifier order"},
        {"an object without its row", [](Tables &t) { t.nodes[1].data = nullptr; }, "without its row"},
        {"a column without an entry", [](Tables &t) { t.col1.entry = nullptr; }, "without its row or entry"},
        {"an inner node among the leaves", [](Tables &t) { t.nodes[2].kind = MIB_NODE_INNER; }, "inner node"},
        {"no leaves", [](Tables &t) { t.nodes[0].next_leaf = nullptr; }, "no objects"},
    };
    for (const Case &c : cases) {
        // Each case spoils fresh tables, so its damage does not reach the next one.
        Tables t;
        c.spoil(t);
        MibView view;
        std::string why = view.build(&t.nodes[0], 4);
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    }
}

TEST(RegistrationFile, SettingsAndMistakes)
{
    char path[] = "/tmp/ssa-reg.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // For refused texts only the result and a non-empty reason are checked; socket and ping in
    // those rows are not compared.
    struct Case {
        const char *text;
        bool ok;
        const char *socket;
        int ping;
    } cases[] = {
        {"# comment\n\nagentx-socket /run/x.sock\nagentx-ping 2\n", true, "/run/x.sock", 2},
        {"", true, "", 5},
        {"agentx-ping 0\n", false, "", 5},
        {"agentx-ping 3601\n", false, "", 5},
        {"agentx-ping 2x\n", false, "", 5},
        {"agentx-socket\n", false, "", 5},
        {"agentx-socket a b\n", false, "", 5},
        {"agentx-master x\n", false, "", 5},
    };
    for (const Case &c : cases) {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before read_settings opens it.
        std::ofstream(path) << c.text;
        ssa::Settings s;
        std::string why;
        EXPECT_EQ(ssa::read_settings(path, s, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s.agentx_socket, c.socket);
            EXPECT_EQ(s.ping_seconds, c.ping);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
    unlink(path);
    ssa::Settings s;
    std::string why;
    EXPECT_TRUE(ssa::read_settings(path, s, why)); // no file: the defaults
    EXPECT_TRUE(ssa::read_settings("", s, why));
}

} // namespace
