// Set-up calls, lookups and value checks of the framework, in process.
#include <cds/cmd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Exercises the command framework without running a command: the tests create commands, add
// parameters and aliases, then call the lookups and value checks and read the fields of cmd_Syntax
// directly. noop only fills the handler argument. The tests do not remove the commands they
// create, and they share the list allSyntax, so a new test needs names that leave the prefix
// lookups here unambiguous.
int32_t noop(cmd_Syntax *, void *) { return 0; }

TEST(CmdSetup, SlotsAndNamesAreChecked)
{
    cmd_Syntax *s = cmd_CreateSyntax("setupcheck", noop, nullptr, "set-up checks");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->parms[CMD_HELPPARM].name, "-help");
    EXPECT_EQ(s->parms[CMD_HELPPARM].flags, CMD_OPTIONAL);
    // Slots run from 0 to 31, so a 32-bit mask has one bit for each.
    EXPECT_EQ(cmd_Seek(s, 32), cmd_s_slot_range);
    EXPECT_EQ(cmd_Seek(s, 31), 0);
    EXPECT_EQ(cmd_AddParm(s, "-x", CMD_SINGLE, 0, "x"), 0) << "slot 31 is not checked for being in use";
    // Adding to slot 31 moved the position past the end; cmd_Seek has to bring it back before
    // another parameter fits.
    EXPECT_EQ(cmd_AddParm(s, "-y", CMD_SINGLE, 0, "y"), cmd_s_slot_range);
    EXPECT_EQ(cmd_Seek(s, 0), 0);
    // flags keep only their own bits; the help entry keeps them all
    EXPECT_EQ(cmd_AddParm(s, "-level", CMD_SINGLE, CMD_OPTIONAL | CMD_HELP_LITERAL | CMD_HELP_NUMERIC, "low"), 0);
    EXPECT_EQ(s->parms[0].flags, CMD_OPTIONAL);
    EXPECT_EQ(s->parms[0].helpHead->flags, CMD_OPTIONAL | CMD_HELP_LITERAL | CMD_HELP_NUMERIC);
    EXPECT_EQ(cmd_AddParamHelp(s, "-nosuch", "x", 0), cmd_s_unknown_switch);
    EXPECT_EQ(cmd_AddParamHelp(s, "-level", nullptr, 0), 0);
    // The null text above was accepted but added no entry: the count is still the one made from
    // "low".
    EXPECT_EQ(s->parms[0].helpCount, 1);
    EXPECT_EQ(cmd_MakeAlternate(s, "-level", "-nosuch"), cmd_s_unknown_switch);
    EXPECT_EQ(cmd_AddValidationRoutine(s, "-nosuch", nullptr), cmd_s_unknown_switch);
}

TEST(CmdSetup, AlternatesAreTransitiveAndReachAliases)
{
    cmd_Syntax *s = cmd_CreateSyntax("alternates", noop, nullptr, "alternates");
    for (const char *n : {"-a", "-b", "-c", "-d"})
        cmd_AddParm(s, n, CMD_SINGLE, 0, "v");
    cmd_CreateAlias(s, "alt");
    cmd_Syntax *alias = cmd_FindSyntax("alt", nullptr);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->aliasOf, s);
    ASSERT_EQ(cmd_MakeAlternate(s, "-a", "-b"), 0);
    ASSERT_EQ(cmd_MakeAlternate(s, "-c", "-b"), 0);
    // The two calls share -b, so their pairs merge into one group of slots 0, 1 and 2: 1 + 2 + 4 =
    // 0x7.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(s->parms[i].alternates, 0x7u) << i;
    EXPECT_EQ(s->parms[3].alternates, 0u);
    EXPECT_EQ(alias->parms[0].alternates, 0x7u);
    // no member was optional, so none became optional
    EXPECT_FALSE(s->parms[0].flags & CMD_OPTIONAL);

    cmd_AddParm(s, "-e", CMD_FLAG, CMD_OPTIONAL, "");
    ASSERT_EQ(cmd_MakeAlternate(alias, "-a", "-d"), 0) << "an alias passes its masks back";
    cmd_Syntax *t = alias; // -e was added after the alias was made: the alias does not see it
    EXPECT_EQ(cmd_FindParam(t, "-e"), -1);
    // Linking -a with -d added bit 3 to the group: 0x7 + 0x8 = 0xf.
    EXPECT_EQ(s->parms[3].alternates, 0xfu);

    // -e sits in slot 4 and brings in 0x10, so the mask grows to 0x1f. It is also the group's only
    // optional member so far.
    ASSERT_EQ(cmd_MakeAlternate(s, "-d", "-e"), 0);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(s->parms[i].alternates, 0x1fu) << i;
        EXPECT_TRUE(s->parms[i].flags & CMD_OPTIONAL) << "one optional member makes all optional";
    }
    EXPECT_FALSE(alias->parms[0].flags & CMD_OPTIONAL) << "optional bits are not copied";

    // usage of the slots
    s->parms[1].items = new cmd_Item{nullptr, "x"};
    s->parms[4].items = &cmd_dummy;
    // Slots 1 and 4 now count as used. For the unused slot 0 the first check names slot 1, while
    // the conflict check gives -1; for slot 4, itself in use, the conflict is slot 1.
    EXPECT_EQ(cmd_CheckAlternateUsage(s, 0), 1);
    EXPECT_EQ(cmd_CheckConflictingUsage(s, 0), -1);
    EXPECT_EQ(cmd_CheckConflictingUsage(s, 4), 1);
    // The command outlives this test, so its slots must not keep a pointer to the deleted item.
    // cmd_dummy was not allocated here and is only unhooked.
    delete s->parms[1].items;
    s->parms[1].items = nullptr;
    s->parms[4].items = nullptr;
}

TEST(CmdSetup, Lookups)
{
    cmd_Syntax *a = cmd_CreateSyntax("lookupalpha", noop, nullptr, "");
    cmd_Syntax *b = cmd_CreateSyntax("lookupbeta", noop, nullptr, "");
    cmd_Syntax *ab = cmd_CreateSyntax("lookupalphabet", noop, nullptr, "");
    // Starts at a value no lookup here is expected to leave, so a 0 shows that the call wrote it.
    int ambiguous = -1;
    EXPECT_EQ(cmd_FindSyntax("lookupalpha", &ambiguous), a) << "an exact name wins over longer names";
    EXPECT_EQ(ambiguous, 0);
    EXPECT_EQ(cmd_FindSyntax("lookupb", &ambiguous), b);
    // One letter longer than "lookupalpha", so only "lookupalphabet" still begins with it.
    EXPECT_EQ(cmd_FindSyntax("lookupalphab", nullptr), ab);
    // A null result has two meanings, and the flag tells them apart: 1 when several names match, 0
    // when none does.
    EXPECT_EQ(cmd_FindSyntax("lookup", &ambiguous), nullptr);
    EXPECT_EQ(ambiguous, 1);
    EXPECT_EQ(cmd_FindSyntax("nothing", &ambiguous), nullptr);
    EXPECT_EQ(ambiguous, 0);

    // the list stays sorted by name in byte order
    std::string last;
    for (const cmd_Syntax *s = allSyntax; s; s = s->next) {
        EXPECT_LE(last, s->name);
        last = s->name;
    }

    cmd_AddParm(a, "-name", CMD_SINGLE, 0, "n");
    cmd_AddParm(a, "-names", CMD_LIST, 0, "n");
    cmd_AddParm(a, "-number", CMD_SINGLE, 0, "n");
    uint32_t mask = 99;
    EXPECT_EQ(cmd_FindAllParams(a, "-name", &mask), 0);
    EXPECT_EQ(mask, 0u) << "an exact match clears the mask";
    EXPECT_EQ(cmd_FindAllParams(a, "-n", &mask), 0);
    // -n fits slots 0, 1 and 2. The first is the return value and the mask holds only the others:
    // 2 + 4 = 0x6.
    EXPECT_EQ(mask, 0x6u);
    EXPECT_EQ(cmd_FindAllParams(a, "-q", &mask), -1);
    EXPECT_EQ(cmd_FindParam(a, "-names"), 1);
    // -nam fits both -name and -names; an ambiguous prefix gives the same -1 as an unknown switch.
    EXPECT_EQ(cmd_FindParam(a, "-nam"), -1);
}

TEST(CmdChecks, NumericForms)
{
    // The result tells what was refused: 1 a sign, 2 a point, 3 another character. The first
    // offender decides, so "1.x" gives 2 and not 3. A second point is refused even where points
    // are allowed, and an empty value passes.
    struct {
        const char *value;
        int flags;
        int result;
    } cases[] = {
        {"123", CMD_HELP_NUMERIC, 0},
        {"", CMD_HELP_NUMERIC, 0},
        {"-1", CMD_HELP_NUMERIC, 1},
        {"+1", CMD_HELP_NUMERIC | CMD_HELP_SIGN, 0},
        {"-", CMD_HELP_SIGN, 0},
        {"1.5", CMD_HELP_NUMERIC, 2},
        {"1.5", CMD_HELP_POINT, 0},
        {"1.5.", CMD_HELP_POINT, 2},
        {"1,000", CMD_HELP_NUMERIC, 3},
        {"1,000,000", CMD_HELP_COMMA, 0},
        {"12a", CMD_HELP_NUMERIC | CMD_HELP_SIGN | CMD_HELP_POINT | CMD_HELP_COMMA, 3},
        {"1.x", CMD_HELP_NUMERIC, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cmd_param_CheckStringNumeric(c.value, c.flags), c.result) << c.value << " " << c.flags;

    EXPECT_EQ(cmd_param_CheckStringLiteral("low", "low"), 0);
    EXPECT_NE(cmd_param_CheckStringLiteral("lo", "low"), 0);
    // The digits after 0x may be missing, and the x and the digits may be in either case.
    for (const char *good : {"0", "0x", "0XaF09", "123"})
        EXPECT_EQ(cmd_param_ValidateDecimalOrHexString(good), 0) << good;
    for (const char *bad : {"0xg", "12a", "x12", "-1"})
        EXPECT_EQ(cmd_param_ValidateDecimalOrHexString(bad), 1) << bad;
}

TEST(CmdChecks, PrefixesAndValueLists)
{
    EXPECT_STREQ(NName("nsprog", ": "), "nsprog: ");
    // An empty name drops the separator as well.
    EXPECT_STREQ(NName("", ": "), "");
    EXPECT_EQ(SubString("search by help text", "help"), 1);
    EXPECT_EQ(SubString("search by help text", "Help"), 0);

    cmd_Parm p;
    p.type = CMD_LIST;
    // Declared before first, which points to it. Both items live on the stack, so nothing may free
    // this list.
    cmd_Item second{nullptr, "two words"};
    cmd_Item first{&second, "one"};
    p.items = &first;
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    cmd_PrintCurrentArgValues(&p, f);
    // The buffer and its length are only up to date after a flush or close, so this must come
    // before buf is read.
    fclose(f);
    // Only the value with a blank is put in quotes.
    EXPECT_STREQ(buf, "one \"two words\"");
    free(buf);
}

TEST(CmdSetup, InsertsTheImplicitCommandWord)
{
    char a0[] = "prog", a1[] = "-path", a2[] = "x";
    char *argv[] = {a0, a1, a2, nullptr};
    int n = 0;
    char **v = cmd_InsertInitcmd(3, argv, &n);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(v[0], "prog");
    EXPECT_STREQ(v[1], "initcmd");
    // Compares pointers, not text: the caller's strings are passed on without being copied.
    EXPECT_EQ(v[2], a1);
    EXPECT_EQ(v[3], a2);
    EXPECT_EQ(v[4], nullptr);
    // Only the inserted word and the vector itself are released; the other entries are the local
    // arrays above.
    free(v[1]);
    free(v);
}

} // namespace
