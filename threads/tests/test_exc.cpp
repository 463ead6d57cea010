// Exception frames, raising out of threads and signals, reports and status texts.
#include <dce/dce_exc.h>
#include <dce/dce_pthread.h>

#include <gtest/gtest.h>
#include <test_support/host_needs.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The raise jumps to the inner FINALLY with step at 1, so inner_final becomes 1. The inner ENDTRY
// passes the exception outwards, the first outer CATCH does not match, and the second copies that
// 1.
TEST(Frames, NestedFinallyRunsBeforeTheOuterHandler)
{
    // Values written in a body and read in its handler or after it are volatile, so that a raise
    // which jumps out of the body cannot lose one held only in a register.
    volatile int step = 0;
    volatile int inner_final = 0, outer_caught = 0, after = 0;
    TRY TRY step = 1;
    RAISE(exc_e_insfmem);
    step = 2; // not reached
    FINALLY
    inner_final = step;
    ENDTRY
    after = 1; // not reached: the finaliser re-raises
    CATCH(exc_e_illaddr)
    outer_caught = -1;
    CATCH(exc_e_insfmem)
    outer_caught = inner_final;
    ENDTRY
    EXPECT_EQ(step, 1);
    EXPECT_EQ(inner_final, 1);
    EXPECT_EQ(outer_caught, 1);
    EXPECT_EQ(after, 0);
}

TEST(Frames, ReraiseCatchAllAndNormalEnd)
{
    // seen records the path in decimal digits: the inner handler sets it to 1, and the outer one
    // makes it 1 * 10 + 1 = 11. A lost re-raise would leave 1, a changed status 10.
    volatile int finals = 0, seen = 0;
    TRY TRY exc_raise_status(0x177db042);
    CATCH_ALL
    seen = exc_matches(THIS_CATCH, THIS_CATCH) && THIS_CATCH->value == 0x177db042;
    RERAISE;
    ENDTRY
    CATCH_ALL
    seen = seen * 10 + (THIS_CATCH->value == 0x177db042);
    ENDTRY
    EXPECT_EQ(seen, 11);

    // a body that ends normally runs its finaliser once and leaves no frame behind
    TRY finals = finals + 1;
    FINALLY
    finals = finals + 10;
    ENDTRY
    EXPECT_EQ(finals, 11);
    // This raise follows a frame that ended normally. Had that frame stayed on the stack, the
    // exception would go to its finaliser and not to the CATCH here.
    volatile int caught = 0;
    TRY RAISE(exc_e_aritherr);
    CATCH(exc_e_aritherr)
    caught = 1;
    ENDTRY
    EXPECT_EQ(caught, 1);
}

TEST(Frames, ExitInsideAFrameRunsTheFinalisersFirst)
{
    // The thread body must convert to a plain function pointer and so captures nothing; static
    // storage lets it reach the counter. The two finalisers add 1 and 10, so 11 means that each
    // ran once, while a second run of the inner one would give 12.
    static volatile int finalised = 0;
    dce_pthread_t t;
    ASSERT_EQ(dce_pthread_create(
                  &t, dce_pthread_attr_default,
                  [](void *) -> void * {
                      TRY TRY dce_pthread_exit(reinterpret_cast<void *>(7));
                      FINALLY
                      finalised = finalised + 1;
                      ENDTRY
                      FINALLY
                      finalised = finalised + 10;
                      ENDTRY
                      return nullptr;
                  },
                  nullptr),
              0);
    void *out = nullptr;
    ASSERT_EQ(dce_pthread_join(t, &out), 0);
    // The exit value has to survive both finalisers and the re-raises between them before join
    // hands it out.
    EXPECT_EQ(out, reinterpret_cast<void *>(7));
    EXPECT_EQ(finalised, 11);

    // the exit status raised outside every frame ends the thread like an exit
    ASSERT_EQ(dce_pthread_create(
                  &t, dce_pthread_attr_default, [](void *) -> void * { exc_raise_status(0x177db034); }, nullptr),
              0);
    // A non-null start value shows that join really stores the null result and does not just leave
    // out as it was.
    out = this;
    ASSERT_EQ(dce_pthread_join(t, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(Frames, UnhandledExceptionsEndTheProcessByTheirSignal)
{
    // Each of these raises runs in a child process, whose end by signal the parent then checks. An
    // exception that stands for a signal ends the process by that signal, while the plain status
    // exception ends it by SIGABRT.
    EXPECT_EXIT(RAISE(exc_e_SIGPIPE), ::testing::KilledBySignal(SIGPIPE), "");
    EXPECT_EXIT(RAISE(exc_e_insfmem), ::testing::KilledBySignal(SIGABRT), "");
    // All fields are zero, so nothing marks this as an exception object. The raise still reaches a
    // handler, but under exc_e_uninitexc and not as the object passed in.
    exc_exception_t junk{};
    // not an exception object: raised as the uninitialised-exception status
    volatile int caught = 0;
    TRY exc_raise(&junk);
    CATCH(exc_e_uninitexc)
    caught = 1;
    ENDTRY
    EXPECT_EQ(caught, 1);
}

TEST(Signals, SegvInAThreadBecomesIlladdrThere)
{
    ASSERT_EQ(dce_pthread_cmasignals_np(), 0);
    static void *page;
    // PROT_NONE keeps the address mapped but makes any read of it fault, so the SIGSEGV does not
    // depend on what else lies in the address space.
    page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    dce_pthread_t t;
    ASSERT_EQ(dce_pthread_create(
                  &t, dce_pthread_attr_default,
                  [](void *) -> void * {
                      // The first read faults before its store, so result is still 0 when the
                      // handler sets 2. The second read faults before the sum is stored, and the
                      // handler makes 2 * 10 = 20.
                      volatile long result = 0;
                      TRY result = *static_cast<volatile int *>(page);
                      result = 1;
                      CATCH(exc_e_illaddr)
                      result = 2;
                      ENDTRY
                      // a second fault after the handled one is caught as well
                      TRY result = result + *static_cast<volatile int *>(page);
                      CATCH(exc_e_illaddr)
                      result = result * 10;
                      ENDTRY
                      return reinterpret_cast<void *>(static_cast<long>(result));
                  },
                  nullptr),
              0);
    void *out = nullptr;
    ASSERT_EQ(dce_pthread_join(t, &out), 0);
    EXPECT_EQ(out, reinterpret_cast<void *>(20L));
    munmap(page, 4096);
}

std::string text(unsigned long code, int *st)
{
    // The callee is given no buffer size, so the buffer must hold the longest text asked for: the
    // last case below has 153 characters, and 154 bytes with its terminator.
    unsigned char buf[160];
    dce_cma_error_inq_text(code, buf, st);
    return reinterpret_cast<char *>(buf);
}

TEST(StatusTexts, TableTextsAndUnknownCodes)
{
    // A known code gives status 0 even when its own text is empty, as for 0x177db083, where just
    // the suffix is left. An unknown code gives -1 and its number in the text, whether or not it
    // is near the known ones.
    struct {
        unsigned long code;
        const char *text;
        int status;
    } cases[] = {
        {0x177db013, "A broken pipe exception has been raised (dce / thd)", 0},
        {0x177db030, "A Thread has been canceled (dce / thd)", 0},
        {0x177db083, "  (dce / thd)", 0},
        {0x177db042, "Internal CMA error: unknown message number 0x177db042", -1},
        {0x11315001, "Internal CMA error: unknown message number 0x11315001", -1},
        {0x177dbfff,
         "The Pthread Compatibility Library was not initialized.\nThe application may not have been "
         "compiled with the correct compiler (mtcomp/mtxcomp)\n (dce / thd)",
         0},
    };
    for (auto &c : cases) {
        // 99 is neither of the expected results, so a status that is never stored is noticed.
        int st = 99;
        EXPECT_EQ(text(c.code, &st), c.text);
        EXPECT_EQ(st, c.status) << std::hex << c.code;
    }
}

TEST(StatusTexts, CatalogueTextTakesPrecedence)
{
    char dir[] = "/tmp/dcethd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string msgs = std::string(dir) + "/dcethd.msg", cat = std::string(dir) + "/dcethd.cat";
    FILE *f = std::fopen(msgs.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Message numbers in the catalogue are decimal and match the low byte of the status: 19 is
    // 0x13, from 0x177db013. The suffix is not part of the entry and is still expected in the
    // result.
    std::fputs("$set 1\n19 Tuyau casse\n", f);
    std::fclose(f);
    NEED_PROGRAM("gencat");
    std::string cmd = "gencat " + cat + " " + msgs;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // catopen puts the catalogue name in place of %N, so the file has to bear the name that the
    // library asks for.
    setenv("NLSPATH", (std::string(dir) + "/%N").c_str(), 1);
    int st = 99;
    EXPECT_EQ(text(0x177db013, &st), "Tuyau casse (dce / thd)");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(text(0x177db030, &st), "A Thread has been canceled (dce / thd)"); // not in it
    unsetenv("NLSPATH");
    unlink(msgs.c_str());
    unlink(cat.c_str());
    rmdir(dir);
}

TEST(StatusTexts, ReportDescribesEachKind)
{
    exc_exception_t addr = {EXC_KIND_ADDRESS, 0, 0xdeadbeef, {'E', 'X', 'g', '2'}, EXC_VERSION, {}};
    // Copies keep a valid kind and version, so just the value decides the text: 2 gives the
    // system's error text, 5000 (0x1388) an unknown status with suffix, and 70000 (0x11170) the
    // internal error without it.
    exc_exception_t enoent = exc_e_insfmem, big = exc_e_insfmem, mid = exc_e_insfmem;
    enoent.value = 2;
    big.value = 70000;
    mid.value = 5000;
    struct {
        exc_exception_t *exc;
        std::string line;
    } cases[] = {
        {&exc_e_SIGPIPE, "Exception: A broken pipe exception has been raised (dce / thd)\n"},
        {&enoent, std::string("Exception: ") + std::strerror(2) + "\n"},
        {&big, "Exception: Internal CMA error: unknown message number 0x00011170\n"},
        {&mid, "Exception: Unknown status code (0x00001388) (dce / thd)\n"},
        {&addr, "Exception: An address exception (00000000DEADBEEF) has occurred (dce / thd)\n"},
    };
    for (auto &c : cases) {
        ::testing::internal::CaptureStderr();
        exc_report(c.exc);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
}

} // namespace
