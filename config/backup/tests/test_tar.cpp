// The archive writer and reader on their own: round trips, the header's name limits,
// hostile archives, damaged streams and a pipe that delivers one byte at a time.
#include "archive_fixture.h"
#include "tar.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>

using namespace fixture;

namespace {

int create(const std::string &archive, std::vector<std::string> paths)
{
    std::vector<char *> argv;
    for (auto &p : paths)
        argv.push_back(p.data());
    return CreateArchive(nullptr, archive.c_str(), static_cast<int>(paths.size()), argv.data());
}

int extract(const std::string &archive, const std::string &root, std::vector<std::string> select = {})
{
    std::vector<char *> argv;
    for (auto &p : select)
        argv.push_back(p.data());
    return ExtractFiles(nullptr, archive.c_str(), static_cast<int>(select.size()), argv.data(), root.c_str());
}

// a tree with what the restore must bring back: modes, owners, times, links
void make_tree(const std::string &top)
{
    mkdir(top.c_str(), 0750);
    mkdir((top + "/sub").c_str(), 0700);
    write_file(top + "/plain", "hello\n", 0640);
    write_file(top + "/sub/setid", std::string(1000, 'x'), 04755);
    write_file(top + "/sub/empty", "", 0600);
    write_file(top + "/exact", std::string(512, 'y'), 0644);
    link((top + "/plain").c_str(), (top + "/second-name").c_str());
    symlink("plain", (top + "/rel-link").c_str());
    symlink("/nonexistent/target", (top + "/dangling").c_str());
    chown((top + "/sub/empty").c_str(), 1234, 5678);
    struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, (top + "/plain").c_str(), t, 0);
    utimensat(AT_FDCWD, (top + "/rel-link").c_str(), t, AT_SYMLINK_NOFOLLOW);
    utimensat(AT_FDCWD, (top + "/sub").c_str(), t, 0);
}

} // namespace

TEST(TarRoundTrip, TreeComesBackEqual)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "owners can only be restored by root";
    TempDir t;
    std::string src = t / "src";
    make_tree(src);
    ASSERT_EQ(create(t / "a.tar", {src}), 0);
    std::string archive = read_file(t / "a.tar");
    EXPECT_EQ(archive.size() % 8192, 0u);
    ASSERT_EQ(extract(t / "a.tar", t / "root"), 0);
    // the listed path is restored under the root with its ancestors
    EXPECT_EQ(describe(src), describe(t / "root" + src));
    // a second restore over the first replaces every file and keeps the result equal
    ASSERT_EQ(extract(t / "a.tar", t / "root"), 0);
    EXPECT_EQ(describe(src), describe(t / "root" + src));
}

TEST(TarRoundTrip, SelectionRestoresListedPathsAndTheirAncestorsOnly)
{
    TempDir t;
    mkdir((t / "a").c_str(), 0755);
    mkdir((t / "a/b").c_str(), 0755);
    write_file(t / "a/b/f", "1");
    write_file(t / "a/bc", "2");
    write_file(t / "a/other", "3");
    ASSERT_EQ(create(t / "x.tar", {t / "a"}), 0);
    ASSERT_EQ(extract(t / "x.tar", t / "r", {t / "a/b"}), 0);
    std::string base = t / "r" + t.path;
    EXPECT_EQ(read_file(base + "/a/b/f"), "1");
    EXPECT_NE(access((base + "/a/bc").c_str(), F_OK), 0);
    EXPECT_NE(access((base + "/a/other").c_str(), F_OK), 0);
}

TEST(TarRoundTrip, SpecialFilesFailTheBackup)
{
    TempDir t;
    mkdir((t / "d").c_str(), 0755);
    ASSERT_EQ(mkfifo((t / "d/fifo").c_str(), 0644), 0);
    EXPECT_EQ(create(t / "x.tar", {t / "d"}), tar_bad_kind);
}

TEST(TarRoundTrip, MissingPathsAreSkippedAndAncestorsComeFirstOnce)
{
    TempDir t;
    mkdir((t / "d").c_str(), 0755);
    write_file(t / "d/one", "1");
    write_file(t / "d/two", "2");
    ASSERT_EQ(create(t / "x.tar", {t / "d/one", t / "d/missing", t / "d/two"}), 0);
    std::string a = read_file(t / "x.tar");
    std::vector<std::string> members;
    for (std::size_t off = 0; off + 512 <= a.size(); off += 512) {
        const tblock *h = reinterpret_cast<const tblock *>(a.data() + off);
        if (!h->name[0])
            break;
        members.emplace_back(h->name, tar_field_len(h->name, 100));
        uint64_t size = 0;
        ASSERT_TRUE(tar_get_octal(h->size, 12, &size));
        off += (size + 511) / 512 * 512;
    }
    std::string rel = t.path.substr(1);
    std::vector<std::string> expect;
    std::string acc;
    for (std::size_t s = 0; s != std::string::npos;) {
        std::size_t e = rel.find('/', s);
        acc = rel.substr(0, e);
        expect.push_back(acc + "/");
        s = e == std::string::npos ? e : e + 1;
    }
    expect.push_back(rel + "/d/");
    expect.push_back(rel + "/d/one");
    expect.push_back(rel + "/d/two");
    EXPECT_EQ(members, expect);
}

TEST(TarHeader, NameLimits)
{
    TempDir t;
    // relative to a short base so that the member names have exact lengths
    std::string base = t.path.substr(1) + "/";
    struct Case {
        std::size_t dirlen, filelen;
        bool dir;
        bool fits;
        bool own_file = false; // filelen is the last component's own length
    };
    const Case cases[] = {
        {0, 99, false, true},         // 99 characters fit the name field
        {0, 99, true, true},          // a 99-character directory fills all 100 with its "/"
        {60, 60, false, true},        // long names split at the last "/"
        {150, 99, false, true},       // the longest split form
        {0, 100, false, false, true}, // file part too long
        {160, 20, false, false}       // directory part too long
    };
    for (const auto &c : cases) {
        std::string rel;
        std::size_t dirlen = c.dirlen ? c.dirlen - base.size() : 0;
        if (c.dirlen) {
            // directories of 20 characters up to the length wanted
            std::string d;
            while (d.size() < dirlen) {
                std::size_t n = std::min<std::size_t>(20, dirlen - d.size() - (d.empty() ? 0 : 1));
                d += (d.empty() ? "" : "/") + std::string(n ? n : 1, 'd');
                mkdir((t.path + "/" + d).c_str(), 0755);
            }
            rel = d + "/";
        }
        std::size_t filelen = c.dirlen || c.own_file ? c.filelen : c.filelen - base.size();
        rel += std::string(filelen, 'f');
        std::string full = t.path + "/" + rel;
        if (c.dir)
            mkdir(full.c_str(), 0755);
        else
            write_file(full, "z");
        int rc = create(t / "n.tar", {full});
        if (c.fits) {
            EXPECT_EQ(rc, 0) << rel;
            std::string root = t / "r";
            EXPECT_EQ(extract(t / "n.tar", root), 0) << rel;
            struct stat st;
            EXPECT_EQ(lstat((root + full).c_str(), &st), 0) << rel;
            EXPECT_EQ(S_ISDIR(st.st_mode), c.dir) << rel;
            remove_tree(root);
        } else {
            EXPECT_EQ(rc, tar_too_long) << rel;
        }
        unlink((t / "n.tar").c_str());
        if (c.dir)
            rmdir(full.c_str());
        else
            unlink(full.c_str());
    }
}

TEST(TarHeader, ChecksumsSignedAndUnsignedAreBothAccepted)
{
    TempDir t;
    // a name with bytes of 0x80 and above makes the two sums differ
    std::string name = "caf\xc3\xa9";
    std::string a = member({name, '0', "data"}) + end_marker();
    tblock h;
    std::memcpy(&h, a.data(), 512);
    long u, s;
    tar_checksums(h, &u, &s);
    ASSERT_NE(u, s);
    for (long sum : {u, s}) {
        std::snprintf(h.chksum, 8, "%06lo", static_cast<unsigned long>(sum));
        std::string arch = std::string(reinterpret_cast<char *>(&h), 512) + a.substr(512);
        write_file(t / "c.tar", arch);
        EXPECT_EQ(extract(t / "c.tar", t / "r"), 0);
        EXPECT_EQ(read_file(t / "r/" + name), "data");
    }
    std::snprintf(h.chksum, 8, "%06lo", static_cast<unsigned long>(u + 1));
    write_file(t / "c.tar", std::string(reinterpret_cast<char *>(&h), 512) + a.substr(512));
    EXPECT_EQ(extract(t / "c.tar", t / "r2"), tar_bad_header);
}

// Each archive must be refused, and nothing may appear or change outside the target.
TEST(TarHostile, RefusedAndNothingWrittenOutside)
{
    struct Case {
        const char *what;
        std::vector<MemberSpec> members;
        bool refused;
    };
    TempDir t;
    std::string outside = t / "outside";
    std::vector<Case> cases = {
        {"absolute name", {{outside + "/new", '0', "evil"}}, true},
        {"dot-dot in the name", {{"../outside/new", '0', "evil"}}, true},
        {"dot-dot inside the name", {{"a/../../outside/new", '0', "evil"}}, true},
        {"dot-dot in the prefix", {{"outside/new", '0', "evil", "", ".."}}, true},
        {"file through a relative link", {{"lnk", '2', "", "../outside"}, {"lnk/new", '0', "evil"}}, true},
        {"file through an absolute link", {{"lnk", '2', "", outside}, {"lnk/new", '0', "evil"}}, true},
        {"directory through a link", {{"lnk", '2', "", outside}, {"lnk/sub/", '5', ""}}, true},
        {"file over a link to a victim", {{"lnk", '2', "", outside + "/victim"}, {"lnk", '0', "safe"}}, false},
        {"hard link out of the root", {{"h", '1', "", "../outside/victim"}}, true},
        {"hard link to an absolute path", {{"h", '1', "", outside + "/victim"}}, true},
        {"hard link to a name not restored", {{"h", '1', "", "outside/victim"}}, true},
        {"hard link through a link", {{"lnk", '2', "", outside}, {"h", '1', "", "lnk/victim"}}, true},
    };
    for (const auto &c : cases) {
        remove_tree(outside);
        remove_tree(t / "root");
        mkdir(outside.c_str(), 0755);
        write_file(outside + "/victim", "precious");
        std::string arch;
        for (const auto &m : c.members)
            arch += member(m);
        arch += end_marker();
        write_file(t / "h.tar", arch);
        int rc = extract(t / "h.tar", t / "root");
        if (c.refused) {
            EXPECT_NE(rc, 0) << c.what;
        } else {
            EXPECT_EQ(rc, 0) << c.what;
            // the file written over the link is a plain file
            struct stat st;
            ASSERT_EQ(lstat((t / "root/lnk").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        }
        EXPECT_EQ(names(outside), std::vector<std::string>{"./victim"}) << c.what;
        EXPECT_EQ(read_file(outside + "/victim"), "precious") << c.what;
        for (const auto &n : names(t / "root"))
            EXPECT_EQ(n.find(".cellsave."), std::string::npos) << c.what << ": " << n;
    }
}

// A member whose data another reader skips but this one would read as headers: a
// directory that claims data, or a header type this reader does not know. GNU tar lists
// one member; restoring must refuse the archive instead of writing the hidden one.
TEST(TarHostile, HiddenMembersInSkippedDataAreRefused)
{
    TempDir t;
    std::string hidden = member({"etc/dce_cf.db", '0', "cellname /.../evil\n"});
    struct Case {
        const char *what;
        MemberSpec carrier;
        bool tar_hides; // GNU tar skips the data too (a directory type it reads on as we did)
    };
    std::vector<Case> cases = {
        {"directory name with data", {"etc/", '0', hidden}, true},
        {"directory type with data", {"etc", '5', hidden, "", "", 040755}, false},
        {"extended header", {"PaxHeaders/x", 'x', hidden}, true},
        {"global header", {"pax_global_header", 'g', hidden}, true},
        {"long name", {"././@LongLink", 'L', hidden}, true},
        {"unknown type", {"odd", 'S', hidden}, true},
    };
    for (const auto &c : cases) {
        remove_tree(t / "root");
        write_file(t / "h.tar", member(c.carrier) + end_marker());
        // what GNU tar sees: never the member hidden in the data
        std::string listed;
        if (FILE *p = popen(("tar tf '" + t / "h.tar" + "' 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
                listed.append(buf, n);
            pclose(p);
        }
        if (c.tar_hides) {
            EXPECT_EQ(listed.find("dce_cf.db"), std::string::npos) << c.what << ": " << listed;
        }
        for (const char *selection : {"", "etc"}) {
            remove_tree(t / "root");
            std::vector<std::string> select;
            if (*selection)
                select.push_back(selection);
            EXPECT_NE(extract(t / "h.tar", t / "root", select), 0) << c.what;
            EXPECT_NE(access((t / "root/etc/dce_cf.db").c_str(), F_OK), 0) << c.what;
        }
    }
}

TEST(TarHostile, DamagedStreamsFailWithoutLeavingPartialFiles)
{
    TempDir t;
    std::string good = member({"dir/", '5', ""}) + member({"dir/file", '0', std::string(3000, 'q')}) + end_marker();
    std::string bad_mode = good;
    std::memcpy(&bad_mode[512 + 100], "09x", 3);
    std::string huge = member({"big", '0', "tiny"});
    std::memcpy(&huge[124], "77777777777", 11);
    {
        tblock h;
        std::memcpy(&h, huge.data(), 512);
        long u, s;
        tar_checksums(h, &u, &s);
        std::snprintf(&huge[148], 8, "%06lo", static_cast<unsigned long>(u));
    }
    struct Case {
        const char *what;
        std::string archive;
        std::vector<std::string> left; // what may stand after the failure
    } cases[] = {
        {"cut inside the data", good.substr(0, 512 + 512 + 1024), {"./dir"}},
        {"cut inside a header", good.substr(0, 512 + 100), {"./dir"}},
        {"cut before the end marker", good.substr(0, 512 + 512 + 3072), {"./dir", "./dir/file"}},
        {"not an octal mode", bad_mode, {"./dir"}},
        {"size beyond the data", huge + end_marker(), {}},
        {"empty", "", {}},
    };
    for (const auto &c : cases) {
        remove_tree(t / "root");
        write_file(t / "d.tar", c.archive);
        EXPECT_NE(extract(t / "d.tar", t / "root"), 0) << c.what;
        for (const auto &n : names(t / "root"))
            EXPECT_NE(std::find(c.left.begin(), c.left.end(), n), c.left.end()) << c.what << ": " << n;
    }
    // flipped bytes anywhere in a valid archive never crash the reader or leave temporaries
    for (std::size_t pos = 0; pos < good.size(); pos += 149) {
        std::string damaged = good;
        damaged[pos] = static_cast<char>(damaged[pos] ^ 0x5a);
        remove_tree(t / "root");
        write_file(t / "f.tar", damaged);
        extract(t / "f.tar", t / "root");
        for (const auto &n : names(t / "root"))
            EXPECT_EQ(n.find(".cellsave."), std::string::npos) << pos;
    }
}

TEST(TarStream, ByteAtATimePipeAndSingleZeroBlocks)
{
    TempDir t;
    // a lone zero block between members is passed over; the second one ends the archive
    std::string arch = member({"one", '0', "1"}) + std::string(512, '\0') +
                       member({"two", '0', std::string(700, '2')}) + end_marker() + member({"after-end", '0', "x"});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (char c : arch)
            if (write(fds[1], &c, 1) != 1)
                _exit(1);
        _exit(0);
    }
    close(fds[1]);
    // the pull takes one byte per call, as a slow pipe may deliver
    pipe_t one_byte{[](long state, unsigned char *buf, unsigned long, long *count, pipe_t *) {
                        FilePipePull(state, buf, 1, count, nullptr);
                    },
                    nullptr, FilePipeAlloc, fds[0]};
    std::string root = t / "root";
    EXPECT_EQ(ExtractFiles(&one_byte, "<pipe>", 0, nullptr, root.c_str()), 0);
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer was cut off";
    EXPECT_EQ(read_file(root + "/one"), "1");
    EXPECT_EQ(read_file(root + "/two"), std::string(700, '2'));
    EXPECT_NE(access((root + "/after-end").c_str(), F_OK), 0);
}

TEST(TarRoot, AlternateRootIsMadeOrRefused)
{
    TempDir t;
    write_file(t / "a.tar", member({"f", '0', "x"}) + end_marker());
    EXPECT_EQ(extract(t / "a.tar", t / "new-root"), 0);
    EXPECT_EQ(read_file(t / "new-root/f"), "x");
    write_file(t / "plain", "");
    EXPECT_EQ(extract(t / "a.tar", t / "plain"), EINVAL);
    // a directory where the archive has a file stops the restore
    mkdir((t / "busy").c_str(), 0755);
    mkdir((t / "busy/f").c_str(), 0755);
    EXPECT_EQ(extract(t / "a.tar", t / "busy"), tar_too_long);
}
