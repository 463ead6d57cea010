// The command of a password-strength server as dced's server configuration holds it,
// asked on a worker task so that a dced that hangs cannot hang the caller.
#include "cellconf/config_data.h"
#include "cellconf/messages.h"
#include "cellconf/task.h"

#include <dce/dced.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// what the worker hands back; shared with it, so a worker that outlives the wait
// writes into memory that still exists
struct StrnQuery {
    std::string name;
    std::string command, args;
};

constexpr unsigned long failed = 227;
constexpr long wait_seconds = 30;

unsigned long ask_dced(StrnQuery &q)
{
    dced_binding_handle_t h = nullptr;
    error_status_t st;
    dced_binding_create(reinterpret_cast<dced_string_t>(const_cast<char *>("srvrconf")), dced_c_binding_syntax_default,
                        &h, &st);
    if (st != error_status_ok) {
        LogDceApiError("dced_binding_create", static_cast<long>(st));
        return failed;
    }
    error_status_t ignored;
    uuid_t id;
    dced_inq_id(h, reinterpret_cast<dced_string_t>(q.name.data()), &id, &st);
    if (st != error_status_ok) {
        LogDceApiError("dced_inq_id", static_cast<long>(st));
        dced_binding_free(h, &ignored);
        return failed;
    }
    void *data = nullptr;
    dced_object_read(h, &id, &data, &st);
    if (st != error_status_ok) {
        LogDceApiError("dced_object_read", static_cast<long>(st));
        dced_binding_free(h, &ignored);
        return failed;
    }
    const server_t *s = static_cast<const server_t *>(data);
    for (unsigned32 i = 0; i < s->fixed.arguments.count; ++i) {
        if (i)
            q.args += ' ';
        q.args += reinterpret_cast<const char *>(s->fixed.arguments.list[i]);
    }
    q.command = reinterpret_cast<const char *>(s->fixed.program);
    dced_objects_release(h, 1, data, &ignored);
    dced_binding_free(h, &ignored);
    return 0;
}

void *GetPassStrnInfoFromDCED_worker(void *arg)
{
    Task *t = static_cast<Task *>(arg);
    t->exit_task(ask_dced(*static_cast<StrnQuery *>(t->data)));
    return nullptr;
}

} // namespace

int GetPassStrnInfoFromDCED(STRN_COMP *entry)
{
    if (!entry)
        return 0;
    auto q = std::make_shared<StrnQuery>();
    q->name = entry->name;
    Task task("GetPassStrnInfoFromDCED_worker", GetPassStrnInfoFromDCED_worker, q);
    unsigned long status = 0;
    unsigned rc = task.spawn_wait(wait_seconds, &status);
    if (rc != 0 && status == 0)
        status = rc;
    if (status == 0) {
        // the fields are fixed-size: longer texts are cut, never overrun
        std::snprintf(entry->server_command, sizeof entry->server_command, "%s", q->command.c_str());
        std::snprintf(entry->command_args, sizeof entry->command_args, "%s", q->args.c_str());
    }
    return static_cast<int>(status);
}
