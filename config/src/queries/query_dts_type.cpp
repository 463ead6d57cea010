// How dtsd is configured, from its server configuration in dced.
#include "cellconf/config_base.h"
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "query_task.h"

#include <dce/dced.h>

#include <cstring>
#include <memory>

using namespace queries;

namespace {

// Learns how dtsd is set up by reading its server configuration from dced and looking at the start
// arguments. dts_type_cfged first checks the configuration for a dtsd item and returns 0 if there
// is one; otherwise ask_dced runs on a worker task of at most 20 seconds and its answer is passed
// on.
struct NoBlock {};

constexpr unsigned long kNoAnswer = 227;

unsigned long ask_dced()
{
    dced_binding_handle_t h = nullptr;
    error_status_t st, ignored;
    dced_binding_create(reinterpret_cast<dced_string_t>(const_cast<char *>("srvrconf")), dced_c_binding_syntax_default,
                        &h, &st);
    if (st != error_status_ok) {
        LogDceApiError("dced_binding_create", static_cast<long>(st));
        return kNoAnswer;
    }
    uuid_t id;
    dced_inq_id(h, reinterpret_cast<dced_string_t>(const_cast<char *>("dtsd")), &id, &st);
    if (st != error_status_ok) {
        LogDceApiError("dced_inq_id", static_cast<long>(st));
        dced_binding_free(h, &ignored);
        return kNoAnswer;
    }
    void *data = nullptr;
    dced_object_read(h, &id, &data, &st);
    if (st != error_status_ok) {
        LogDceApiError("dced_object_read", static_cast<long>(st));
        dced_binding_free(h, &ignored);
        return kNoAnswer;
    }
    const server_t *s = static_cast<const server_t *>(data);
    // Answers are character codes: no arguments give '0', and arguments with neither flag give
    // '1'. The first -g or -c decides, so "-c -g" gives '0' and "-g -c" gives '2'.
    unsigned long kind = s->fixed.arguments.count == 0 ? '0' : '1';
    for (unsigned32 i = 0; i < s->fixed.arguments.count; ++i) {
        const char *arg = reinterpret_cast<const char *>(s->fixed.arguments.list[i]);
        if (std::strcmp(arg, "-g") == 0) {
            kind = '2';
            break;
        }
        if (std::strcmp(arg, "-c") == 0) {
            kind = '0';
            break;
        }
    }
    // The data is released through the binding, so it must go before the binding is freed, and
    // only after the arguments have been read.
    dced_objects_release(h, 1, data, &ignored);
    dced_binding_free(h, &ignored);
    return kind;
}

void *dts_type_cfged_worker(void *task) { return Finish(task, ask_dced()); }

} // namespace

int dts_type_cfged(void)
{
    PutMsg(246, EndMsg);
    ConfigArg args(3);
    char *value = nullptr;
    bool named = args.GetItem("dtsd", &value) == 0 && value;
    delete[] value;
    if (named)
        return 0; // the caller keeps its own value
    auto none = std::make_shared<NoBlock>();
    return static_cast<int>(RunTask("dts_type_cfged_worker", dts_type_cfged_worker, none, 20));
}
