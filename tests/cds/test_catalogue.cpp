// An installed dcecmc.cat (the catalogue of the command framework's texts, the name
// cellsave uses too) replaces the built-in texts in the namespace tools.
#include "command_run.h"

#include <cds/cmc_texts.h>
#include <dce/dce_msg.h>

namespace {

class NsCatalogue : public cmdtest::TempTree {};

TEST_F(NsCatalogue, InstalledTextsReplaceTheBuiltInOnes)
{
    {
        // The inner block closes the stream, so the source is complete on disk before gencat reads
        // it.
        std::ofstream src(dir / "cmc.msg");
        src << "$set 1\n"
            << dce_msg_cat_number(cmc_ambiguous_operation) << " Command '%s' could be several; '%shelp' lists them\\n\n"
            << dce_msg_cat_number(cmc_unrecognized_switch) << " %sswitch '%s' is not known; type \n";
    }
    RunResult r;
    ASSERT_EQ(RunProgram({"gencat", (dir / cmc_catalogue_name).string(), (dir / "cmc.msg").string()}, RunOptions{}, &r),
              0);
    ASSERT_EQ(ExitCodeOf(r), 0);
    // catopen replaces %N with the catalogue's name, so this path leads to the file gencat has
    // just written into dir.
    std::map<std::string, std::optional<std::string>> env = {{"NLSPATH", (dir / "%N").string()},
                                                             {"DCELOCAL", dir.string()}};
    auto o = Run("nsedit", {"mk"}, "", env);
    std::string bin = cmdtest::Program("");
    // "mk" is short for several operations, such as mklink and mkgroup. The second %s receives the
    // program name with a trailing blank, so "%shelp" prints as "nsedit help".
    EXPECT_EQ(o.out, bin + "nsedit: Command 'mk' could be several; '" + bin + "nsedit help' lists them\n");
    EXPECT_EQ(o.status, 1);

    for (const char *tool : {"nslist", "nsfind", "nsshow"}) {
        o = Run(tool, {"-bogus"}, "", env);
        EXPECT_NE(o.out.find("switch '-bogus' is not known"), std::string::npos) << tool << ": " << o.out;
        EXPECT_EQ(o.status, 1) << tool;
    }

    // without it: the built-in text
    env["NLSPATH"] = (dir / "none" / "%N").string();
    // NLSPATH now points into a directory that was never made. The different wording shows that
    // the earlier text came from the catalogue and not from the program.
    o = Run("nsedit", {"mk"}, "", env);
    EXPECT_EQ(o.out, bin + "nsedit: Ambiguous operation 'mk'; type '" + bin + "nsedit help' for list\n");
}

} // namespace
