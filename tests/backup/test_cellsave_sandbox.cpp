// cellsave against a populated installation at the fixed paths, inside fixed_root.sh.
#include "backup_test.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

using namespace backup_test;

namespace {

// Takes an absolute path: substr(1) drops the leading slash, and each piece is added to acc and
// created in turn, so "/a/b" makes "/a" and then "/a/b". The result of mkdir is ignored, which
// lets a directory that is already there pass.
void mk(const std::string &dir, mode_t mode = 0755)
{
    std::string acc;
    std::stringstream ss(dir.substr(1));
    std::string part;
    while (std::getline(ss, part, '/')) {
        acc += "/" + part;
        mkdir(acc.c_str(), 0755);
    }
    // Sets the mode on the last directory even if it existed before and whatever the umask is.
    // Since put() calls mk() with the default mode, a later put() into a directory made 0700 would
    // set it back to 0755.
    chmod(dir.c_str(), mode);
}

// Creates the parent directories first, then replaces the file's content, mode and owner, so a
// second call on the same path overwrites it. Giving away ownership needs root.
void put(const std::string &path, const std::string &data, mode_t mode = 0644, uid_t uid = 0, gid_t gid = 0)
{
    mk(path.substr(0, path.rfind('/')));
    // The stream is a temporary, destroyed at the end of the statement, so the data is flushed and
    // the file closed before the next calls touch it.
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), mode);
    chown(path.c_str(), uid, gid);
}

// Returns the whole file as bytes. A file that can't be opened gives an empty string just as an
// empty one does, so the tests check absence with access() and not with get().
std::string get(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string D = "/opt/dcelocal";
// With the leading slash gone, the directory name is 109 characters and the file name below it
// 170. Both exceed the 100-byte name field of a tar header, so an archive has to split them
// between the ustar prefix and name fields.
const std::string long_dir = D + "/var/audit/" + std::string(40, 'a') + "/" + std::string(45, 'b');
const std::string long_file = long_dir + "/" + std::string(60, 'c');

// An installation whose every file belongs to one of the three components.
void populate()
{
    // miscellaneous
    put(D + "/etc/dce_cf.db", "cellname /.../test.cell\nhostname hosts/h1\n");
    // The target is relative and resolves from /opt/dcelocal. A restore makes this link with an
    // absolute target instead, which ComponentsSelectTheirFiles checks and describe() leaves out.
    symlink("etc/dce_cf.db", (D + "/dce_cf.db").c_str());
    put(D + "/etc/cfg.dat", "dced:rpc 1\n");
    put(D + "/etc/dce_modules/local_envf", "X=1\n", 0755);
    put("/opt/dce/tcl/user_cmd.tcl", "# tcl\n");
    // Ids unlike root's show whether a restore puts the owner and group back. 3000 bytes is no
    // multiple of tar's 512-byte block, so the last block needs padding.
    put(D + "/var/dced/Acl.db", std::string(3000, '\x01'), 0600, 1234, 5678);
    put(D + "/var/dced/cell_name", "/.../test.cell\n");
    put(D + "/var/audit/trail", std::string(10000, 't'), 0640);
    put(long_file, "deep\n");
    symlink("trail", (D + "/var/audit/trail-link").c_str());
    // A second name for the same inode. describe() prints the link count, so a restore that wrote
    // two separate copies would show 1 where the source shows 2.
    link((D + "/var/audit/trail").c_str(), (D + "/var/audit/trail-second").c_str());
    // The directory stays empty and has a mode of its own, so it survives a round trip only if the
    // archive has an entry for the directory itself.
    mk(D + "/etc/web", 0700);
    // CDS: clerk cache, one clearinghouse
    put(D + "/var/adm/directory/cds/cds_cache.version", "7\n");
    // The suffix has to match the number in cds_cache.version; the dump is later expected to
    // contain cds_cache.7.
    put(D + "/var/adm/directory/cds/cds_cache.7", std::string(5000, 'k'));
    put(D + "/var/adm/directory/cds/clerk_mgmt_acl.dat", "acl");
    put(D + "/etc/cds.conf", "conf");
    // The list holds the clearinghouse's path without a suffix. Adding ".version" leads to the
    // number 3, and that number to ch1.checkpoint3 and ch1.tlog3, so these four files must agree.
    put(D + "/var/directory/cds/cds_files", D + "/var/directory/cds/ch1\n");
    put(D + "/var/directory/cds/ch1.version", "3\n");
    put(D + "/var/directory/cds/ch1.checkpoint3", std::string(1500, 'p'));
    put(D + "/var/directory/cds/ch1.tlog3", "log");
    put(D + "/var/directory/cds/server_mgmt_acl.dat", "sacl");
    // security, with two additional files named in the list file
    put("/krb5/krb.conf", "realm\n");
    put("/krb5/v5srvtab", "keytab", 0600);
    put(D + "/etc/security/pe_site", "site");
    put(D + "/var/security/.mkey", "master key", 0600);
    put(D + "/var/security/rgy_data/principal", "rgy", 0600);
    put(D + "/etc/extra.key", "extra", 0600);
    put(D + "/var/security/extra_dir/one", "1");
    // The two entries, one a file and one a directory, are separated by a newline and a tab and
    // followed by blanks, so reading the list has to cope with mixed white space.
    put(D + "/etc/cellsavesec.add", D + "/etc/extra.key\n\t" + D + "/var/security/extra_dir  \n");
}

// Gives one sorted line for each entry below root: path, type and mode, numeric owner and group,
// modification time, link target and link count. Contents are not included, so callers run diff as
// well.
std::string describe(const std::string &root)
{
    // The sed step cuts the fraction off the time, turning " 1700000000.1234 " into " 1700000000
    // ", because a ustar header stores whole seconds. The excluded path is the dce_cf.db link,
    // which matches only when root is an /opt tree.
    std::string cmd = "cd '" + root +
                      "' && find . -mindepth 1 ! -path ./dcelocal/dce_cf.db "
                      "-printf '%p %M %U %G %T@ %l %n\\n' | sed -E 's/ ([0-9]+)\\.[0-9]+ / \\1 /' | sort";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Owns a scratch directory for the length of a test. The operator/ binds tighter than +, so t /
// "from-gnu" + D gives path/from-gnu/opt/dcelocal; D brings its own slash.
struct Temp {
    std::string path;
    Temp()
    {
        // mkdtemp writes the generated name into its argument, so this must be a writable array
        // and not a pointer to the literal.
        char t[] = "/tmp/cellsave-e2e.XXXXXX";
        path = mkdtemp(t);
    }
    ~Temp() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string &r) const { return path + "/" + r; }
};

// a writer that hands the file over one byte per write
pid_t trickle(const std::string &file, int *read_end)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // The child does the writing so that the restore can read at the same time; an archive larger
    // than the pipe's capacity would block a single process. The caller must close the read end
    // and wait for the returned pid.
    pid_t pid = fork();
    if (pid == 0) {
        // Without this the child would itself count as a reader, and its writes would block for
        // good once the restore had gone away.
        close(fds[0]);
        std::string data = get(file);
        for (char c : data)
            if (write(fds[1], &c, 1) != 1)
                _exit(1);
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // test process.
        _exit(0);
    }
    // The reader sees end of file only when no write end is open, so the parent must give up its
    // copy.
    close(fds[1]);
    *read_end = fds[0];
    return pid;
}

// Compares a restored copy with the installation in two ways: describe() for modes, owners, times
// and links, diff for contents. Directory times count too, so a restore must set them after it has
// filled the directories.
void expect_equal_trees(const std::string &dest)
{
    EXPECT_EQ(describe("/opt"), describe(dest + "/opt"));
    EXPECT_EQ(describe("/krb5"), describe(dest + "/krb5"));
    // /opt/dcelocal is compared by its etc and var subtrees, since the dce_cf.db link directly in
    // it may differ.
    for (const char *tree : {"/opt/dcelocal/etc", "/opt/dcelocal/var", "/opt/dce", "/krb5"}) {
        auto r = run({"diff", "-r", "--no-dereference", tree, dest + tree});
        EXPECT_EQ(r.status, 0) << tree << "\n" << r.out << r.err;
    }
}

} // namespace

TEST(CellsaveSandbox, EveryComponentRoundTripsThroughFilesAndStandardStreams)
{
    // Outside the fixed root the test hands over to the rerun and returns, so populate() does not
    // write to the host's own /opt and /krb5. Each test below opens with the same guard.
    if (!inside()) {
        FIXED_ROOT_RERUN();
        return;
    }
    populate();
    Temp t;
    // The three restores go into one destination, and only together do they make up the whole
    // installation. That is why the trees are compared after the loop.
    for (const char *comp : {"security", "cds", "misc"}) {
        std::string arch = t / (std::string(comp) + ".tar");
        auto r = run({cellsave(), std::string("dump") + comp, "-destfile", arch});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        struct stat st;
        ASSERT_EQ(stat(arch.c_str(), &st), 0);
        // The archive of the security component carries key files, so its mode must keep other
        // users out.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << comp;
        EXPECT_EQ(st.st_size % 8192, 0) << comp;
        EXPECT_NE(access((arch + ".TEMP").c_str(), F_OK), 0);
        r = run({cellsave(), std::string("restore") + comp, "-sourcefile", arch, "-destdir", t / "from-files"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;

        // the same through the standard streams, the restore fed one byte at a time
        std::string streamed = t / (std::string(comp) + ".stream");
        int out = open(streamed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        r = run({cellsave(), std::string("dump") + comp, "-stdout"}, -1, out);
        close(out);
        ASSERT_EQ(r.status, 0) << r.err;
        // Both ways of dumping must give the same bytes, so nothing in the archive may depend on
        // the time of the dump or on the output's name.
        EXPECT_EQ(get(streamed), get(arch)) << comp;
        int in = -1;
        pid_t writer = trickle(streamed, &in);
        r = run({cellsave(), std::string("restore") + comp, "-stdin", "-destdir", t / "from-streams"}, in);
        // Closed before the wait: if the restore stopped early, the writer could be blocked on a
        // full pipe, and waitpid would then never return.
        close(in);
        int ws;
        waitpid(writer, &ws, 0);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    expect_equal_trees(t / "from-files");
    expect_equal_trees(t / "from-streams");
}

TEST(CellsaveSandbox, ComponentsSelectTheirFiles)
{
    if (!inside()) {
        FIXED_ROOT_RERUN();
        return;
    }
    populate();
    Temp t;
    // Only the master key and the registry data are wanted. The exact listing below also fixes
    // that parent directories come before their contents, and that the files named in
    // cellsavesec.add stay out.
    auto r = run({cellsave(), "dumpsecurity", "-component", "master", "-destfile", t / "m.tar"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"tar", "tf", t / "m.tar"});
    EXPECT_EQ(r.out, "opt/\nopt/dcelocal/\nopt/dcelocal/var/\nopt/dcelocal/var/security/\n"
                     "opt/dcelocal/var/security/.mkey\nopt/dcelocal/var/security/rgy_data/\n"
                     "opt/dcelocal/var/security/rgy_data/principal\n");
    // clearinghouse files follow the list and the version file
    r = run({cellsave(), "dumpcds", "-destfile", t / "c.tar"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"tar", "tf", t / "c.tar"});
    EXPECT_NE(r.out.find("opt/dcelocal/var/adm/directory/cds/cds_cache.7\n"), std::string::npos) << r.out;
    // One search string spans three names, so it also checks that the checkpoint and log files
    // directly follow the version file.
    EXPECT_NE(r.out.find("ch1.version\nopt/dcelocal/var/directory/cds/ch1.checkpoint3\n"
                         "opt/dcelocal/var/directory/cds/ch1.tlog3\n"),
              std::string::npos)
        << r.out;
    // a missing clearinghouse version file fails the backup and leaves no file behind
    unlink((D + "/var/directory/cds/ch1.version").c_str());
    r = run({cellsave(), "dumpcds", "-destfile", t / "c2.tar"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unable to open clearinghouse version file " + D + "/var/directory/cds/ch1.version."),
              std::string::npos)
        << r.err;
    EXPECT_NE(access((t / "c2.tar").c_str(), F_OK), 0);
    EXPECT_NE(access((t / "c2.tar.TEMP").c_str(), F_OK), 0);
    // a miscellaneous restore elsewhere still makes the installation's dce_cf.db link
    unlink((D + "/dce_cf.db").c_str());
    r = run({cellsave(), "dumpmisc", "-destfile", t / "misc.tar"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({cellsave(), "restoremisc", "-sourcefile", t / "misc.tar", "-destdir", t / "r"});
    ASSERT_EQ(r.status, 0) << r.err;
    char target[256] = {};
    // readlink adds no terminating zero; the zeroed buffer and the one byte held back supply it.
    ASSERT_GT(readlink((D + "/dce_cf.db").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), D + "/etc/dce_cf.db");
}

TEST(CellsaveSandbox, GnuTarReadsCellsaveArchivesAndCellsaveRestoresGnuTarArchives)
{
    if (!inside()) {
        FIXED_ROOT_RERUN();
        return;
    }
    populate();
    Temp t;
    auto r = run({cellsave(), "dumpmisc", "-destfile", t / "misc.tar"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"tar", "tvf", t / "misc.tar"});
    EXPECT_EQ(r.status, 0) << r.err;
    // tar can warn about a header and still exit with 0, so its standard error is checked as well
    // as its status.
    EXPECT_EQ(r.err, "");
    // Archive names have no leading slash, hence substr(1). The full 170-character name appears
    // only if tar joins prefix and name correctly.
    EXPECT_NE(r.out.find(long_file.substr(1)), std::string::npos) << r.out;
    mk(t / "gnu-x");
    r = run({"tar", "-xpf", t / "misc.tar", "-C", t / "gnu-x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run({"diff", "-r", "--no-dereference", D + "/var/audit", t / "gnu-x" + D + "/var/audit"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(describe(D + "/var/audit"), describe(t / "gnu-x" + D + "/var/audit"));

    // an archive GNU tar wrote in ustar format from the same tree
    r = run({"tar", "--format=ustar", "-cf", t / "gnu.tar", "-C", "/", "opt/dcelocal/etc", "opt/dcelocal/var/audit",
             "opt/dcelocal/var/dced", "opt/dce/tcl"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({cellsave(), "restoremisc", "-sourcefile", t / "gnu.tar", "-destdir", t / "from-gnu"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // These trees belong wholly to the miscellaneous component and can be compared as they are.
    // The etc tree can't, because the archive also holds the security list file that the restore
    // skips.
    for (const std::string &tree : {D + "/var/audit", D + "/var/dced", std::string("/opt/dce/tcl")}) {
        r = run({"diff", "-r", "--no-dereference", tree, t / "from-gnu" + tree});
        EXPECT_EQ(r.status, 0) << tree << r.out << r.err;
        EXPECT_EQ(describe(tree), describe(t / "from-gnu" + tree)) << tree;
    }
    EXPECT_EQ(get(t / "from-gnu" + D + "/etc/dce_cf.db"), get(D + "/etc/dce_cf.db"));
    // only the miscellaneous files: the security list file stays out
    EXPECT_NE(access((t / "from-gnu" + D + "/etc/cellsavesec.add").c_str(), F_OK), 0);
}

TEST(CellsaveSandbox, OnlyTheSuperuserBacksUpOrRestores)
{
    if (!inside()) {
        FIXED_ROOT_RERUN();
        return;
    }
    populate();
    Temp t;
    // mkdtemp makes the directory 0700. Opened up, it can't be the cause of the failure, which
    // leaves the command's own authorization check.
    chmod(t.path.c_str(), 0777);
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"dumpmisc", "-destfile", t / "x.tar"},
             {"restoremisc", "-sourcefile", "/dev/null", "-destdir", t / "r"},
         }) {
        // setpriv drops user, group and supplementary groups before it starts cellsave, while the
        // test itself stays root.
        std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", cellsave()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run(argv);
        EXPECT_EQ(r.status, 1) << r.err;
        std::string what = args[0][0] == 'd' ? "backup" : "restoration";
        EXPECT_EQ(r.err, cellsave() + ": Failed to perform " + what + ": you are not authorized for that operation.\n");
    }
    EXPECT_NE(access((t / "x.tar").c_str(), F_OK), 0);
    EXPECT_NE(access((t / "x.tar.TEMP").c_str(), F_OK), 0);
    EXPECT_NE(access((t / "r").c_str(), F_OK), 0);
}

TEST(CellsaveSandbox, FullDiskAndClosedPipeFailAndKeepThePreviousArchive)
{
    if (!inside()) {
        FIXED_ROOT_RERUN();
        return;
    }
    populate();
    Temp t;
    std::string small = t / "small";
    mk(small);
    // 96k is 98304 bytes: room for the first archive, but not for a second one with the
    // 200000-byte file added below.
    ASSERT_EQ(mount("small", small.c_str(), "tmpfs", 0, "size=96k"), 0);
    std::string arch = small + "/misc.tar";
    auto r = run({cellsave(), "dumpmisc", "-destfile", arch});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string previous = get(arch);
    // grow the component beyond what the disk holds
    put(D + "/var/audit/big", std::string(200000, 'B'));
    r = run({cellsave(), "dumpmisc", "-destfile", arch});
    EXPECT_EQ(r.status, 1);
    // On Linux errno 28 is ENOSPC, the same error the next message gives in words.
    EXPECT_NE(r.err.find("Error: Unable to write buffer to archive; errno = 28."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(cellsave() + ": Failed to perform backup: No space left on device.\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(get(arch), previous);
    EXPECT_NE(access((arch + ".TEMP").c_str(), F_OK), 0);
    // Unmounted before Temp's destructor runs, since rm can't remove a directory that is still a
    // mount point.
    umount(small.c_str());

    // the reader goes away at once
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the only read end closed before the start, a write to the pipe fails with EPIPE. The
    // expected exit status and message require the command to report this and not be killed by
    // SIGPIPE.
    close(fds[0]);
    r = run({cellsave(), "dumpmisc", "-stdout"}, -1, fds[1]);
    close(fds[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to perform backup: Broken pipe.\n"), std::string::npos) << r.err;
}

TEST(CellsaveSandbox, SecurityRestoreFromStandardInputTakesBothPasses)
{
    if (!inside()) {
        FIXED_ROOT_RERUN();
        return;
    }
    populate();
    Temp t;
    auto r = run({cellsave(), "dumpsecurity", "-destfile", t / "sec.tar"});
    ASSERT_EQ(r.status, 0) << r.err;
    // the restored list file decides the additional files, not the host's
    unlink((D + "/etc/cellsavesec.add").c_str());
    int in = open((t / "sec.tar").c_str(), O_RDONLY);
    r = run({cellsave(), "restoresecurity", "-stdin", "-destdir", t / "r"}, in);
    close(in);
    ASSERT_EQ(r.status, 0) << r.err;
    // This file and extra_dir/one are restored only because the list file names them. With the
    // host's list removed, the names must come from the copy inside the archive.
    EXPECT_EQ(get(t / "r" + D + "/etc/extra.key"), "extra");
    EXPECT_EQ(get(t / "r" + D + "/var/security/extra_dir/one"), "1");
    EXPECT_EQ(get(t / "r" + D + "/var/security/.mkey"), "master key");
    EXPECT_EQ(get(t / "r/krb5/v5srvtab"), "keytab");
}

TEST(CellsaveSandbox, DfsOperationsHandOverToFssave)
{
    if (!inside()) {
        FIXED_ROOT_RERUN();
        return;
    }
    Temp t;
    std::string record = t / "args";
    std::string standin = source("platform/bin/fssave");
    // not found: nothing in the fixed places and only a relative PATH entry that holds one
    mk(t / "cwd");
    // Makes an fssave reachable through the "." in PATH, so the search has something to find if it
    // follows relative entries.
    symlink(standin.c_str(), (t / "cwd/fssave").c_str());
    char *cwd_name = get_current_dir_name();
    std::string cwd_before = cwd_name;
    free(cwd_name);
    // The command inherits this directory. The old one is put back right after the run, before the
    // other checks.
    ASSERT_EQ(chdir((t / "cwd").c_str()), 0);
    auto r = run({cellsave(), "dumpdfs", "-stdout"}, -1, -1, {"PATH=.:/usr/bin:/bin", "FSSAVE_RECORD=" + record});
    ASSERT_EQ(chdir(cwd_before.c_str()), 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("The program, fssave, was not found"), std::string::npos) << r.err;
    EXPECT_NE(access(record.c_str(), F_OK), 0) << "fssave ran from the current directory";

    // in the installation's bin directory: run with the arguments and -host local
    put(D + "/bin/fssave", get(standin), 0755);
    r = run({cellsave(), "restoredfs", "-stdin", "-component", "fldb"}, -1, -1, {"FSSAVE_RECORD=" + record});
    EXPECT_EQ(r.status, 0) << r.err;
    // No -host was given, so "-host local" is added. The later run passes it itself, and there it
    // must appear just once.
    EXPECT_EQ(get(record), "restoredfs\n-stdin\n-component\nfldb\n-host\nlocal\n");
    EXPECT_EQ(r.out, "The output from the program, fssave, follows: \n\nfssave: restoredfs -stdin -component fldb "
                     "-host local\n\nEnd of fssave output. \n");
    // its failure is the command's failure; with -stdout the frame lines go to standard error
    r = run({cellsave(), "dumpdfs", "-stdout", "-host", "local"}, -1, -1,
            {"FSSAVE_RECORD=" + record, "FSSAVE_STATUS=3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get(record), "dumpdfs\n-stdout\n-host\nlocal\n");
    // With -stdout this stream carries the backup data, so nothing but fssave's own output may
    // appear in it.
    EXPECT_EQ(r.out, "fssave: dumpdfs -stdout -host local\n");
    EXPECT_NE(r.err.find("The program, fssave, failed with a return code of 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The fssave command run was:\n" + D + "/bin/fssave dumpdfs -stdout -host local \n"),
              std::string::npos)
        << r.err;
}

// Archives made by another tool to attack the restore: refused with exit 1, and nothing
// outside the destination changes.
TEST(CellsaveSandbox, HostileArchivesAreRefusedByTheRestore)
{
    if (!inside()) {
        FIXED_ROOT_RERUN();
        return;
    }
    Temp t;
    std::string outside = t / "outside";
    const std::string audit = "opt/dcelocal/var/audit";
    struct Case {
        const char *what;
        const char *script; // python: adds members to the tarfile "a"; O is the outside dir
    } cases[] = {
        {"dot-dot", "add(a, AUDIT + '/../../../../../' + O[1:] + '/new', b'evil')"},
        {"absolute", "add(a, O + '/new', b'evil')"},
        {"link then write", "link(a, AUDIT + '/l', O); add(a, AUDIT + '/l/new', b'evil')"},
        {"hard link out", "hard(a, AUDIT + '/h', O[1:] + '/victim')"},
    };
    // one interpreter builds every archive: a start of it costs seconds on a loaded machine
    std::string py = std::string("import io, tarfile\n"
                                 "O = '") +
                     outside + "'\nAUDIT = '" + audit +
                     "'\n"
                     "def add(a, name, data):\n"
                     "    i = tarfile.TarInfo(name); i.size = len(data); a.addfile(i, io.BytesIO(data))\n"
                     "def link(a, name, target):\n"
                     "    i = tarfile.TarInfo(name); i.type = tarfile.SYMTYPE; i.linkname = target; a.addfile(i)\n"
                     "def hard(a, name, target):\n"
                     "    i = tarfile.TarInfo(name); i.type = tarfile.LNKTYPE; i.linkname = target; a.addfile(i)\n";
    // The index ties each archive to its case: h0.tar is built from cases[0], and so on. The
    // script goes on one indented line as the body of the with statement.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        py += "with tarfile.open('" + t / ("h" + std::to_string(i) + ".tar") +
              "', 'w', format=tarfile.USTAR_FORMAT) as a:\n    " + cases[i].script + "\n";
    auto made = run({DCEHOST_PYTHON, "-c", py});
    ASSERT_EQ(made.status, 0) << made.err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        // Both directories are cleared for each case, so a file left by one archive can't decide
        // the result of the next.
        std::system(("rm -rf '" + outside + "' '" + t.path + "/dest'").c_str());
        mk(outside);
        put(outside + "/victim", "precious");
        auto r = run(
            {cellsave(), "restoremisc", "-sourcefile", t / ("h" + std::to_string(i) + ".tar"), "-destdir", t / "dest"});
        EXPECT_EQ(r.status, 1) << c.what << r.err;
        EXPECT_NE(r.err.find("Failed to perform restoration"), std::string::npos) << c.what << r.err;
        EXPECT_EQ(get(outside + "/victim"), "precious") << c.what;
        EXPECT_NE(access((outside + "/new").c_str(), F_OK), 0) << c.what;
    }
}
