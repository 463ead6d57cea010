// Commands run from several threads at once: each cfgPopen gets its own work file and
// reads back only its own command's output.
#include "cellconf/cfg_popen.h"
#include "cellconf/file_utils.h"
#include "foundation_fixture.h"

#include <thread>
#include <vector>

namespace {

class RunnerThreads : public FoundationTest {};

// Each thread echoes its own tag twice with a pause between, so several commands are in flight at
// once. A thread that read another's work file would see a foreign tag or a missing line.
TEST_F(RunnerThreads, ConcurrentCommandsNeverShareAWorkFile)
{
    constexpr int kThreads = 8, kRounds = 5;
    // Thread t writes only slot t and the slots are read after the joins, so the counts need no
    // lock.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int r = 0; r < kRounds; ++r) {
                std::string tag = std::to_string(t) + "." + std::to_string(r);
                cfgPopen p;
                FILE *out = p.run(("echo " + tag + "; sleep 0.01; echo " + tag).c_str());
                char line[64];
                std::string got;
                while (out && fgets(line, sizeof line, out))
                    got += line;
                if (got != tag + "\n" + tag + "\n")
                    ++wrong[t];
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    // Each cfgPopen is destroyed at the end of its round, so none is left once the threads are
    // joined.
    EXPECT_EQ(CheckForFile2(Path("tmp").c_str(), "cfg_*", 0), 0) << "every work file removed";
}

} // namespace
