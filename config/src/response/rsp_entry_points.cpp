// Reading and writing a site's response file through the schema and the data hose,
// the backups of a write, and the walk over the hosts of the last file read.
#include "cellconf/rsp_entry.h"

#include "cellconf/data_hose.h"
#include "cellconf/messages.h"
#include "cellconf/rsp_file.h"
#include "cellconf/rsp_schema.h"
#include "rsp_text.h"

#include <common/file_writer.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxPath = 512;
constexpr mode_t kSecretMode = 0600; // response files hold passwords

dce_cell_data *rspCell = nullptr;
dce_host_data *currentHost = nullptr;

std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The framework's state for one pass over `input` (and `output` in write-back mode).
// Made after the pass's lists, so it is gone (and the files closed) before them.
class Pass {
  public:
    Pass(dce_cell_data *cell, int mode)
    {
        CResponseFileElement::theMode = mode;
        CResponseFileValueList::openParens = 0;
        std::string include(cell->include_path, strnlen(cell->include_path, sizeof cell->include_path));
        rspReplace(CResponseFileElement::theIncludePath, include.c_str());
    }
    ~Pass()
    {
        cleanup();
        CResponseFileElement::theMode = 0;
    }
    // 0, or the close results added up.
    int cleanup()
    {
        int rc = 0;
        if (in_open)
            rc += in.close();
        if (out_open)
            rc += out.close();
        in_open = out_open = false;
        CResponseFileElement::theInFile = nullptr;
        CResponseFileElement::theOutFile = nullptr;
        return rc;
    }

    CResponseFile in, out;
    bool in_open = false, out_open = false;
};

// Seeds the lists from the record, runs the pass; 0, 1 failed, 2 warnings (reported).
int run(CCellValueList &list, CDataHose &hose, dce_cell_data *cell)
{
    CHostValueList::readGlobalSection = 0;
    CHostValueList::firstHostSection = 1;
    hose.copy(&list, cell);
    hose.copy(list.host, cell->hosts);
    int status = list.processFile();
    if (status == 2)
        PutMsg(268, EndMsg);
    if (CResponseFileValueList::openParens != 0) {
        PutMsg(257, EndMsg);
        status = 1;
    }
    return status;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The file as it is now (empty when there is none).
bool read_whole(const std::string &path, std::string *bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    *bytes = text.str();
    return true;
}

// After a write: the first backup becomes the second, and the file as it was before
// the write (`old`) the first. The backup is a new 0600 file, whatever the file was.
void rotate_backups(const std::string &path, const std::string *old)
{
    char first[kMaxPath + 16], second[kMaxPath + 16];
    RspBackupNames(path.c_str(), first, second, sizeof first);
    if (std::rename(first, second) != 0 && errno != ENOENT)
        unlink(second);
    if (old == nullptr) {
        unlink(first);
        return;
    }
    dcehost::FileWriter backup;
    dcehost::FileWriteOptions options;
    options.mode = kSecretMode;
    options.refuse_link = true;
    if (backup.open(first, options) == 0 && backup.write(*old) == 0)
        backup.commit();
}

void copy_identity(dce_host_data *to, const dce_host_data *from)
{
    std::snprintf(to->dce_hostname, sizeof to->dce_hostname, "%s", from->dce_hostname);
    _adapter_info *t = to->adapters;
    for (const _adapter_info *f = from->adapters; t != nullptr && f != nullptr; t = t->next, f = f->next) {
        std::memcpy(t->tcpip_name, f->tcpip_name, sizeof t->tcpip_name);
        std::memcpy(t->tcpip_addr, f->tcpip_addr, sizeof t->tcpip_addr);
    }
}

} // namespace

void RspBackupNames(const char *path, char *first, char *second, size_t size)
{
    std::string p = path ? path : "";
    std::string dir = directory_of(p);
    std::string base = p.substr(dir.size());
    std::string stem;
    if (base == "dce.rsp") {
        stem = "dcersp";
    } else {
        size_t dot = base.rfind('.');
        stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    }
    std::snprintf(first, size, "%s%s.bk1", dir.c_str(), stem.c_str());
    std::snprintf(second, size, "%s%s.bk2", dir.c_str(), stem.c_str());
}

extern "C" int read_config_rsp(dce_cell_data *cell, const char *path)
{
    const char *name = path ? path : "";
    PutMsg(9, name, EndMsg);
    int failed = 0;
    if (std::strlen(name) >= kMaxPath) {
        PutMsg(280, EndMsg);
        failed = 1;
    } else if (!exists(name)) {
        PutMsg(3, name, EndMsg);
        failed = 1;
    }
    if (!failed) {
        CCellValueList list;
        CDataHose hose;
        Pass pass(cell, 0);
        if (pass.in.open(name, "r") != 0) {
            PutMsg(8, name, EndMsg);
            failed = 1;
        } else {
            pass.in_open = true;
            CResponseFileElement::theInFile = &pass.in;
            int status = run(list, hose, cell);
            failed = status == 1;
            if (!failed) {
                hose.copy(cell, &list);
                hose.copy(cell, list.host);
                list.buildArgList(cell->hosts->arg_area);
                dce_cell_data *copy = AllocCellStruct();
                if (copy != nullptr) {
                    hose.copy(copy, list.host);
                    resetRspHostInfo();
                    rspCell = copy;
                    currentHost = copy->hosts;
                }
            }
        }
        if (pass.cleanup() != 0)
            failed = 1;
    }
    PutMsg(10, name, EndMsg);
    return failed;
}

extern "C" int write_config_rsp(dce_cell_data *cell, const char *path)
{
    const char *name = path ? path : "";
    PutMsg(11, name, EndMsg);
    int failed = 0;
    if (std::strlen(name) >= kMaxPath) {
        PutMsg(280, EndMsg);
        failed = 1;
    } else {
        CCellValueList list;
        CDataHose hose;
        Pass pass(cell, 1);
        // the file as it is before this write: the first backup once the write succeeded
        std::string old;
        bool had_file = read_whole(name, &old);
        // a file that is missing or unreadable is not an error: the values alone are written
        if (had_file && pass.in.open(name, "r") == 0)
            pass.in_open = true;
        // the output is a new 0600 file beside the name, renamed into place when it closes
        // whole; a second writer at the same time never leaves the name without a file
        if (pass.out.open(name, "w") != 0) {
            PutMsg(8, name, EndMsg);
            failed = 1;
        } else {
            pass.out_open = true;
            CResponseFileElement::theInFile = &pass.in; // with no file open it reads nothing
            CResponseFileElement::theOutFile = &pass.out;
            failed = run(list, hose, cell) == 1;
            if (failed)
                pass.out.currentFile()->writeFailed = 1; // nothing half-done is put in place
            if (pass.cleanup() != 0)
                failed = 1;
            if (!failed)
                rotate_backups(name, had_file ? &old : nullptr);
        }
        explicit_bzero(old.data(), old.size());
    }
    PutMsg(12, name, EndMsg);
    return failed;
}

extern "C" int getNextRspHostId(dce_host_data *host)
{
    if (currentHost == nullptr) {
        PutMsg(274, EndMsg);
        return 274;
    }
    currentHost = currentHost->next;
    if (currentHost == nullptr)
        return 274;
    copy_identity(host, currentHost);
    return 0;
}

extern "C" int getRspHostInfo(dce_host_data *key, dce_host_data **found)
{
    for (dce_host_data *h = rspCell ? rspCell->hosts : nullptr; h != nullptr && key != nullptr; h = h->next) {
        if (h->dce_hostname[0] && key->dce_hostname[0]) {
            if (strcasecmp(h->dce_hostname, key->dce_hostname) != 0)
                continue;
            *found = h;
            return 0;
        }
        const _adapter_info *k = key->adapters;
        for (const _adapter_info *a = h->adapters; a != nullptr && k != nullptr; a = a->next) {
            if (a->tcpip_name[0] && k->tcpip_name[0] && CDataHose::isSameTCPIPName(a->tcpip_name, k->tcpip_name)) {
                *found = h;
                return 0;
            }
        }
        for (const _adapter_info *a = h->adapters; a != nullptr && k != nullptr; a = a->next) {
            if (a->tcpip_addr[0] && k->tcpip_addr[0] && strcasecmp(a->tcpip_addr, k->tcpip_addr) == 0) {
                *found = h;
                return 0;
            }
        }
    }
    PutMsg(273, EndMsg);
    return 273;
}

void resetRspHostInfo(void)
{
    currentHost = nullptr;
    FreeCellStruct(rspCell);
    rspCell = nullptr;
}
