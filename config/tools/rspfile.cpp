// rspfile: reads a response file into the sections of the schema and writes it
// back, or writes the documentation of the whole schema. An internal tool for
// tests and for looking at the behaviour by hand; not installed.
//
//   rspfile FILE OUT       read FILE, then write it back to OUT
//   rspfile --docs OUT     write the documentation of every section and keyword
//   rspfile --hosts FILE   read FILE into the cell and host records (read_config_rsp)
//                          and show the cell and every host the walk gives
//   rspfile --write FILE   read FILE into the records and write them back into it
//                          (write_config_rsp: the .bk1/.bk2 backups rotate)
//   rspfile --gather MODE FILE
//                          gather this host's current configuration (get_current_config
//                          with the mode letter, e.g. Y) and write it into FILE
//
// Exit status: 0 success (warnings included), 1 failure, 2 usage.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "cellconf/current_config.h"
#include "cellconf/messages.h"
#include "cellconf/rsp_entry.h"
#include "cellconf/rsp_file.h"
#include "cellconf/rsp_schema.h"
#include "cellconf/startup.h"

namespace {

// One pass over `in` (and `out` in write-back mode); 1 when it failed.
int runPass(CCellValueList &tree, const char *in, const char *out)
{
    CResponseFile input;
    CResponseFile output;
    if (input.open(in, "r") != 0) {
        PutMsg(8, in, EndMsg);
        return 1;
    }
    if (out != nullptr && output.open(out, "w") != 0) {
        PutMsg(8, out, EndMsg);
        input.close();
        return 1;
    }
    CResponseFileElement::theInFile = &input;
    CResponseFileElement::theOutFile = out != nullptr ? &output : nullptr;
    CResponseFileElement::theMode = out != nullptr ? 1 : 0;
    CResponseFileValueList::openParens = 0;

    int status = tree.processFile();
    int failed = status == 1;
    if (status == 2)
        PutMsg(268, EndMsg);
    if (CResponseFileValueList::openParens != 0) {
        PutMsg(257, EndMsg);
        failed = 1;
    }
    if (input.close() != 0)
        failed = 1;
    if (out != nullptr && output.close() != 0)
        failed = 1;
    CResponseFileElement::theInFile = nullptr;
    CResponseFileElement::theOutFile = nullptr;
    CResponseFileElement::theMode = 0;
    return failed;
}

// The write-back pass starts over the host sections as a new pass does.
void startNewHostPass(CCellValueList &tree)
{
    CHostValueList::readGlobalSection = 0;
    CHostValueList::firstHostSection = 1;
    for (CRepeatedValueList *h = tree.host; h != nullptr; h = h->nextInstance)
        h->firstMatch = 1;
}

int usage()
{
    std::fprintf(stderr, "usage: rspfile FILE OUT\n       rspfile --docs OUT\n       rspfile --hosts FILE\n"
                         "       rspfile --write FILE\n       rspfile --gather MODE FILE\n");
    return 2;
}

// The records' picture of a file read through the entry points.
int showHosts(const char *file)
{
    dce_cell_data *cell = AllocCellStruct();
    int failed = read_config_rsp(cell, file);
    if (!failed) {
        std::printf("cell %s\n", cell->cell_name);
        auto show = [](const dce_host_data *h) {
            std::printf("host %s", h->dce_hostname);
            for (const _adapter_info *a = h->adapters; a != nullptr; a = a->next)
                if (a->tcpip_name[0] || a->tcpip_addr[0])
                    std::printf(" %s/%s", a->tcpip_name, a->tcpip_addr);
            std::printf("\n");
        };
        show(cell->hosts);
        dce_host_data *id = AllocHostMem();
        while (getNextRspHostId(id) == 0)
            show(id);
        FreeHostMem(id);
    }
    FreeCellStruct(cell);
    return failed;
}

int rewrite(const char *file)
{
    dce_cell_data *cell = AllocCellStruct();
    int failed = read_config_rsp(cell, file) || write_config_rsp(cell, file);
    FreeCellStruct(cell);
    return failed;
}

// What the host has configured now, as a response file.
int gather(char mode, const char *file)
{
    dce_cell_data *cell = AllocCellStruct();
    int failed = get_current_config(cell, mode, 0, nullptr) != 0 || write_config_rsp(cell, file) != 0;
    FreeCellStruct(cell);
    return failed;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--gather") == 0 && std::strlen(argv[2]) == 1) {
        std::setlocale(LC_ALL, "");
        InitializeLoggingSimple("rspfile");
        return gather(argv[2][0], argv[3]);
    }
    if (argc != 3)
        return usage();
    std::setlocale(LC_ALL, "");
    InitializeLoggingSimple("rspfile");
    CCellValueList tree;
    if (std::strcmp(argv[1], "--docs") == 0) {
        return printDocs(argv[2], &tree);
    }
    if (std::strcmp(argv[1], "--hosts") == 0)
        return showHosts(argv[2]);
    if (std::strcmp(argv[1], "--write") == 0)
        return rewrite(argv[2]);
    PutMsg(9, argv[1], EndMsg);
    int failed = runPass(tree, argv[1], nullptr);
    PutMsg(10, argv[1], EndMsg);
    if (failed)
        return 1;
    startNewHostPass(tree);
    PutMsg(11, argv[2], EndMsg);
    failed = runPass(tree, argv[1], argv[2]);
    PutMsg(12, argv[2], EndMsg);
    return failed;
}
