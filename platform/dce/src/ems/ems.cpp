// The event service's consumer side (handlers called on the runtime's delivery thread)
// and its push supplier over the serviceability bin log.
#include "event_record.h"

#include <common/file_writer.h>
#include <dce/ems.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

uuid_t ems_c_svc_type = {0x28a366f9, 0xa4be, 0x4b53, 0xb1, 0x1e, {0xf8, 0x9d, 0x60, 0xf2, 0x35, 0xbf}};
uuid_t ems_c_generic_type = {0x594437b1, 0x5ebb, 0x4bfa, 0x8f, 0x8a, {0x36, 0x2d, 0x98, 0x9e, 0x84, 0xe1}};

namespace {

using dce_ems::OwnedEvent;

// Lives as long as the process: the delivery thread may still wait on it at exit.
struct Consumers {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::vector<ems_handler_t> handlers;
    std::deque<std::unique_ptr<OwnedEvent>> queue;
    unsigned long long pushed = 0, delivered = 0;
    bool thread_started = false;
};

Consumers &consumers()
{
    static Consumers *c = new Consumers;
    return *c;
}

void deliver_forever()
{
    Consumers &c = consumers();
    std::unique_lock<std::mutex> g(c.lock);
    for (;;) {
        c.wake.wait(g, [&] { return !c.queue.empty(); });
        std::unique_ptr<OwnedEvent> e = std::move(c.queue.front());
        c.queue.pop_front();
        std::vector<ems_handler_t> handlers = c.handlers;
        g.unlock();
        for (ems_handler_t h : handlers) {
            error_status_t st = error_status_ok;
            h(&e->event, &st);
        }
        e.reset();
        g.lock();
        ++c.delivered;
        c.idle.notify_all();
    }
}

// The supplier's position: the log's inode and the offset read up to.
struct Position {
    unsigned long long inode = 0;
    unsigned long long offset = 0;
};

bool read_position(const char *path, Position &p)
{
    FILE *f = std::fopen(path, "re");
    if (!f)
        return false;
    bool ok = std::fscanf(f, "%llu %llu", &p.inode, &p.offset) == 2;
    std::fclose(f);
    return ok;
}

bool keep_position(const char *path, const Position &p)
{
    char text[64];
    int n = std::snprintf(text, sizeof text, "%llu %llu\n", p.inode, p.offset);
    dcehost::FileWriteOptions o;
    o.mode = 0644;
    o.keep_mode = true;
    return dcehost::replace_file(path, text, static_cast<size_t>(n), o) == 0;
}

// Reads the log from offset on, up to its end or kMaxRead bytes (the rest waits for the
// next call).
constexpr size_t kMaxRead = 8u << 20;

// Callers may run on small thread stacks: the bytes go straight into the heap.
bool read_from(int fd, unsigned long long offset, std::string &out)
{
    constexpr size_t kChunk = 65536;
    while (out.size() < kMaxRead) {
        size_t had = out.size();
        out.resize(had + kChunk);
        ssize_t n = pread(fd, out.data() + had, kChunk, static_cast<off_t>(offset + had));
        out.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
    }
    return true;
}

} // namespace

extern "C" {

void ems_consumer_handler_register(ems_handler_t handler, error_status_t *status)
{
    if (handler == nullptr) {
        *status = ems_s_bad_handler;
        return;
    }
    Consumers &c = consumers();
    std::lock_guard<std::mutex> g(c.lock);
    c.handlers.push_back(handler);
    if (!c.thread_started) {
        try {
            std::thread(deliver_forever).detach();
        } catch (...) {
            c.handlers.pop_back();
            *status = ems_s_no_memory;
            return;
        }
        c.thread_started = true;
    }
    *status = error_status_ok;
}

void ems_consumer_flush(void)
{
    Consumers &c = consumers();
    std::unique_lock<std::mutex> g(c.lock);
    c.idle.wait(g, [&] { return c.delivered == c.pushed; });
}

void ems_svc_connect_push_supplier(const char *binlog, const char * /*config*/, const char *position_file,
                                   void * /*reserved*/, error_status_t *status)
{
    int fd = binlog ? open(binlog, O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
    if (fd < 0) {
        *status = errno == ENOENT ? ems_s_no_bin_log : ems_s_bin_log_read;
        // a log made later is read from its start: its events came after this call
        Position none;
        if (*status == ems_s_no_bin_log && position_file && !read_position(position_file, none) &&
            !keep_position(position_file, none))
            *status = ems_s_position_file;
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *status = ems_s_bin_log_read;
        return;
    }
    Position was;
    Position now{static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size)};
    if (!position_file || !read_position(position_file, was)) {
        // first call: only what is written from now on
        close(fd);
        *status = position_file && keep_position(position_file, now) ? ems_s_no_new_events : ems_s_position_file;
        return;
    }
    if (was.inode != now.inode || was.offset > now.offset)
        was.offset = 0; // a new or cut log: read it from its start
    std::string data;
    bool read_ok = read_from(fd, was.offset, data);
    close(fd);
    if (!read_ok) {
        *status = ems_s_bin_log_read;
        return;
    }
    std::vector<std::unique_ptr<OwnedEvent>> events;
    size_t at = 0;
    bool damaged = false;
    while (at < data.size()) {
        dce_ems::Record rec;
        size_t used = 0;
        auto r =
            dce_ems::decode(reinterpret_cast<const unsigned char *>(data.data()) + at, data.size() - at, rec, used);
        if (r == dce_ems::Decoded::incomplete)
            break; // a writer is still appending it
        if (r == dce_ems::Decoded::bad) {
            damaged = true;
            at = data.size();
            break;
        }
        events.push_back(dce_ems::to_event(rec));
        at += used;
    }
    now.offset = was.offset + at;
    bool consumer = false;
    {
        Consumers &c = consumers();
        std::lock_guard<std::mutex> g(c.lock);
        consumer = !c.handlers.empty();
        if (consumer) {
            for (auto &e : events)
                c.queue.push_back(std::move(e));
            c.pushed += events.size();
            c.wake.notify_one();
        }
    }
    if (!keep_position(position_file, now))
        *status = ems_s_position_file;
    else if (damaged)
        *status = ems_s_bad_record;
    else if (events.empty())
        *status = ems_s_no_new_events;
    else
        *status = consumer ? error_status_ok : ems_s_no_consumer;
}

} // extern "C"
