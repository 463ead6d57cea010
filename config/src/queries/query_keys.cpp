// Key-table entries for a principal, and waiting until the registry replicas agree.
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "cellconf/strutil.h"
#include "dce_handles.h"
#include "query_task.h"

#include <dce/sec_key_mgmt.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <strings.h>

using namespace queries;

namespace {

// The site a wait runs on: opened here and closed when both the wrapper and the worker
// have let go of it, so a worker that outlives its time-out never works on a closed site.
struct WaitQuery {
    RegistrySite own;
    sec_rgy_handle_t site = nullptr;
};

// A wait on the master of the local cell; false when it cannot be opened.
bool open_master(WaitQuery &q, error_status_t *st)
{
    sec_rgy_site_open_update(U("/.:"), q.own.out(), st);
    q.site = q.own.get();
    return *st == error_status_ok;
}

void *wait_until_seqnos_match(void *task)
{
    WaitQuery &q = BlockOf<WaitQuery>(task);
    error_status_t st;
    sec_rgy_wait_until_consistent(q.site, &st);
    return Finish(task, 0);
}

const char kWaitTask[] = "sec_rgy_wait_until_consistent";

idl_char *P(const char *s) { return reinterpret_cast<idl_char *>(const_cast<char *>(s)); }

// A password held for a key record, wiped when it goes.
struct Secret {
    std::vector<char> text;
    explicit Secret(const char *s) : text(s, s + std::strlen(s) + 1) {}
    ~Secret() { explicit_bzero(text.data(), text.size()); }
};

} // namespace

unsigned ktab_add(const char *principal, const char *password, int randomKey, int updateRegistry, const char *keytab)
{
    error_status_t st;
    auto wait = std::make_shared<WaitQuery>();
    if (updateRegistry) {
        if (!open_master(*wait, &st)) {
            LogDceApiError("sec_rgy_site_open_update", static_cast<long>(st));
            PutMsg(660, EndMsg);
            return 660;
        }
    }
    void *table = const_cast<char *>(keytab);
    sec_passwd_type_t des = sec_passwd_des;
    unsigned32 current = 0, next = 0;
    sec_key_mgmt_get_next_kvno(rpc_c_authn_dce_secret, table, P(principal), &des, &current, &next, &st);
    if (st != error_status_ok) {
        LogDceApiError("sec_key_mgmt_get_next_kvno", static_cast<long>(st));
        PutMsg(661, EndMsg);
        return 661;
    }

    bool plain = password && !randomKey;
    std::unique_ptr<Secret> secret;
    sec_passwd_rec_t record{};
    void *random = nullptr;
    if (plain) {
        secret = std::make_unique<Secret>(password);
        record.key.key_type = sec_passwd_plain;
        record.key.tagged_union.plain = reinterpret_cast<unsigned char *>(secret->text.data());
    } else {
        sec_key_mgmt_gen_rand_key(rpc_c_authn_dce_secret, table, P(principal), &des, next, &random, &st);
        if (st != error_status_ok) {
            LogDceApiError("sec_key_mgmt_gen_rand_key", static_cast<long>(st));
            PutMsg(662, EndMsg);
            return 662;
        }
    }
    auto free_random = [&] {
        error_status_t ignored;
        if (random)
            sec_key_mgmt_free_key(random, &ignored);
        random = nullptr;
    };
    void *key = plain ? static_cast<void *>(&record) : random;

    if (updateRegistry) {
        unsigned long waited = RunTask(kWaitTask, wait_until_seqnos_match, wait, 3600);
        wait.reset(); // closes the site, or leaves that to a worker still waiting
        if (waited != 0) {
            free_random();
            PutMsg(663, principal, EndMsg);
            return 663;
        }
        sec_timeval_period_t gc = 0;
        sec_key_mgmt_change_key(rpc_c_authn_dce_secret, table, P(principal), next, key, &gc, &st);
        if (st != error_status_ok)
            LogDceApiError("sec_key_mgmt_change_key", static_cast<long>(st));
    } else {
        sec_key_mgmt_set_key(rpc_c_authn_dce_secret, table, P(principal), plain ? current : next, key, &st);
        if (st != error_status_ok)
            LogDceApiError("sec_key_mgmt_set_key", static_cast<long>(st));
    }
    free_random();
    explicit_bzero(&record, sizeof record);
    if (st != error_status_ok) {
        PutMsg(663, principal, EndMsg);
        return 663;
    }
    return 0;
}

int cfg_wait_until_consistent(sec_rgy_handle_t, const char *prefix, int show, int *waited, char **message, int *number)
{
    // The wait runs on a master site of its own, never on the caller's context: a worker
    // that outlives its time-out would otherwise use a context its caller may close.
    // Without a master in service there is nothing to wait for, as the wait itself answers.
    error_status_t st;
    auto wait = std::make_shared<WaitQuery>();
    if (!open_master(*wait, &st))
        return 0;
    if (RunTask(kWaitTask, wait_until_seqnos_match, wait, 15, nullptr, 0) == 0)
        return 0;
    if (show) {
        if (prefix && *prefix)
            std::printf("%s", prefix);
        std::printf("...\n");
        PrintLogMsg(1423, 1, "600", kWaitTask, EndMsg);
        std::fflush(stdout);
        if (waited)
            *waited = 1;
    }
    // the first worker keeps its site; the second wait gets its own
    auto again = std::make_shared<WaitQuery>();
    if (!open_master(*again, &st))
        return 0;
    if (RunTask(kWaitTask, wait_until_seqnos_match, again, 600, nullptr, 0) == 0)
        return 0;
    if (message) {
        *message = cfg_sprintf(1424, kWaitTask, EndMsg);
        if (*message)
            RemoveCRLF(*message);
    }
    if (number)
        *number = 1424;
    return 1;
}
