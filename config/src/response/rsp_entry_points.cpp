// Reading and writing a site's response file through the schema and the data hose,
// the backups of a write, and the walk over the hosts of the last file read.
#include "cellconf/rsp_entry.h"

#include "cellconf/data_hose.h"
#include "cellconf/messages.h"
#include "cellconf/rsp_file.h"
#include "cellconf/rsp_schema.h"
#include "rsp_backups.h"
#include "rsp_text.h"

#include <common/file_writer.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxPath = 512;

dce_cell_data *rspCell = nullptr;
dce_host_data *currentHost = nullptr;

std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A regular file this process may read (opened and closed again, never blocking on a FIFO).
bool readable(const char *path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Closes and frees one of the pass's files: the close result, 0 when there is none.
int close_pass_file(CResponseFile *&file)
{
    int rc = file != nullptr ? file->close() : 0;
    delete file;
    file = nullptr;
    return rc;
}

// Seeds the lists from the record, runs the pass; 0, 1 failed, 2 warnings (reported).
int run(CCellValueList &list, CDataHose &hose, dce_cell_data *cell)
{
    CHostValueList::readGlobalSection = 0;
    CHostValueList::firstHostSection = 1;
    hose.copy(&list, cell);
    hose.copy(list.host, cell->hosts);
    int status = list.processFile();
    // a value the file cannot carry was left out of it: the caller must hear of that
    if (status == 0 && hose.refused() != 0)
        status = 2;
    if (status == 2)
        PutMsg(268, EndMsg);
    if (CResponseFileValueList::openParens != 0) {
        PutMsg(257, EndMsg);
        status = 1;
    }
    return status;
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

int init(const char *input, char *output, int mode, dce_cell_data *cell)
{
    bool writing = output != nullptr;
    if (input != nullptr && !writing && !exists(input)) {
        PutMsg(3, input, EndMsg);
        return 3;
    }
    if (input != nullptr) {
        CResponseFileElement::theInFile = new CResponseFile;
        // when writing, a missing or unreadable file is no error: the values alone are written
        if (exists(input) && (!writing || readable(input)) && CResponseFileElement::theInFile->open(input, "r") != 0 &&
            !writing) {
            PutMsg(8, input, EndMsg);
            return 1;
        }
    }
    if (writing) {
        std::string full = directory_of(input != nullptr ? input : "") + output;
        if (full.size() >= kMaxPath) {
            PutMsg(280, EndMsg);
            return 1;
        }
        std::memcpy(output, full.c_str(), full.size() + 1);
        // a new 0600 file beside the name, put in place when it closes whole
        CResponseFileElement::theOutFile = new CResponseFile;
        if (CResponseFileElement::theOutFile->open(output, "w") != 0) {
            PutMsg(8, output, EndMsg);
            return 1;
        }
    }
    CResponseFileElement::theMode = mode;
    CResponseFileValueList::openParens = 0;
    std::string include;
    if (cell != nullptr)
        include.assign(cell->include_path, strnlen(cell->include_path, sizeof cell->include_path));
    rspReplace(CResponseFileElement::theIncludePath, include.c_str());
    return 0;
}

int cleanup()
{
    int rc = close_pass_file(CResponseFileElement::theInFile);
    rc += close_pass_file(CResponseFileElement::theOutFile);
    CResponseFileElement::theMode = 0;
    return rc;
}

extern "C" int read_config_rsp(dce_cell_data *cell, const char *path)
{
    const char *name = path ? path : "";
    PutMsg(9, name, EndMsg);
    int failed = 0;
    if (std::strlen(name) >= kMaxPath) {
        PutMsg(280, EndMsg);
        failed = 1;
    } else {
        CCellValueList list;
        CDataHose hose;
        if (init(name, nullptr, 0, cell) != 0) {
            failed = 1;
        } else {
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
        if (cleanup() != 0)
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
        // the output is named as the file itself: the new file is made beside it and
        // takes the name at close by exchange, so the name never lacks a whole file and
        // the previous file stays at hand for the backups
        std::string base = std::string(name).substr(directory_of(name).size());
        char output[kMaxPath];
        std::snprintf(output, sizeof output, "%s", base.c_str());
        if (init(name, output, 1, cell) != 0) {
            cleanup();
            failed = 1;
        } else {
            failed = run(list, hose, cell) == 1;
            CResponseFile *out = CResponseFileElement::theOutFile;
            if (failed && out->currentFile() != nullptr)
                out->currentFile()->writeFailed = 1; // nothing half-done is put in place
            std::unique_ptr<dcehost::FileWriter> written;
            if (out->close(&written) != 0)
                failed = 1;
            if (cleanup() != 0)
                failed = 1;
            // the backups rotate only once the new file holds the name (a failed close
            // leaves them alone); a pass failed after that gives the name back
            if (written != nullptr && !failed && !RotateRspBackups(name, *written))
                failed = 1;
            else if (written != nullptr && failed && written->restore_previous() != 0)
                PutMsg(1437, written->previous_path().c_str(), name, EndMsg);
        }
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
