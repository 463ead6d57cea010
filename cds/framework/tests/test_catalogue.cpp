// An installed catalogue text replaces the built-in cmc text, for printed messages
// and for the help texts of the built-in commands.
#include "program_run.h"

#include <cds/cmc_texts.h>
#include <dce/dce_msg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(CmdCatalogue, InstalledTextWins)
{
    char tmpl[] = "/tmp/cmdcat.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::filesystem::path dir(tmpl);

    const char *name = cmc_catalogue_name;
    {
        std::ofstream src(dir / "cmc.msg");
        src << "$set 1\n"
            << dce_msg_cat_number(0x10e62027) << " Operation '%s' is ambiguous; '%shelp' lists them\\n\n"
            << dce_msg_cat_number(0x10e62036) << " \\tshow the commands\n";
    }
    std::string gencat = "gencat " + (dir / name).string() + " " + (dir / "cmc.msg").string();
    ASSERT_EQ(system(gencat.c_str()), 0);
    std::string nlspath = "NLSPATH=" + (dir / "%N").string();

    ProgramResult r = runProgram({"cmdtest", "mk"}, {nlspath});
    EXPECT_EQ(r.out, "cmdtest: Operation 'mk' is ambiguous; 'cmdtest help' lists them\n");
    EXPECT_EQ(r.exitStatus, 1);

    r = runProgram({"cmdtest", "apropos", "show"}, {nlspath});
    EXPECT_EQ(r.out, "help: \tshow the commands\n");

    // without the catalogue: the built-in texts
    r = runProgram({"cmdtest", "mk"}, {"NLSPATH=" + (dir / "none" / "%N").string()});
    EXPECT_EQ(r.out, "cmdtest: Ambiguous operation 'mk'; type 'cmdtest help' for list\n");

    std::filesystem::remove_all(dir);
}

} // namespace
