/* The entry and exit traces of the PAM layer's functions: ">name" when a function starts
 * and "<name result" when it ends (the result where it has one), as debug lines.
 *
 * Lines go to this thread's trace writer. pam_cell and cellpamhelp set it while their log
 * mask asks for LOG_DEBUG (set_log_scope, use_process_syslog); nsscelld, which carries the
 * sso_cell parser too, never sets one, so the parser is silent there. While no thread of
 * the process has a writer, a trace is one load and test of a global at entry and one test
 * of its own member at exit: the code that runs per record and per line (the codec, the
 * parser) carries its traces at no cost worth measuring (bench/pam). */
#ifndef PAMCELL_FN_TRACE_H
#define PAMCELL_FN_TRACE_H

#include <atomic>
#include <string_view>
#include <type_traits>

namespace pamcell {

using trace_writer = void (*)(const char *format, ...);

/* Sets this thread's writer of trace lines (null: none). */
void set_trace_writer(trace_writer w);
/* How many threads have a writer: while none has, a trace does not look for its thread's
 * (a thread-local costs a call in a shared object, this a plain load). */
extern std::atomic<int> g_tracing_threads;

#ifdef PAMCELL_NO_TRACE
/* The layer built without traces: the reference its benchmark measures them against. */
class fn_trace {
  public:
    explicit fn_trace(const char *) {}
    template <class T>
    T ret(T v)
    {
        return v;
    }
    template <class T>
    void show(const T &)
    {}
};
#else
/* The trace of one function. It returns through ret() to have its result shown, or names
 * what stands for its result with show(). The writer is taken once, at entry, so that an
 * exit is written exactly when its entry was. */
class fn_trace {
  public:
    explicit fn_trace(const char *name)
    {
        if (g_tracing_threads.load(std::memory_order_relaxed) != 0) [[unlikely]]
            enter(name);
    }
    ~fn_trace()
    {
        if (writer_) [[unlikely]]
            leave();
    }
    fn_trace(const fn_trace &) = delete;
    fn_trace &operator=(const fn_trace &) = delete;

    template <class T>
    T ret(T v)
    {
        show(v);
        return v;
    }

    template <class T>
    void show(const T &v)
    {
        if (!writer_) [[likely]]
            return;
        drop_text();
        if constexpr (std::is_convertible_v<const T &, std::string_view> && !std::is_null_pointer_v<T>) {
            keep_text(std::string_view(v));
        } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
            value_.pointer = v;
            kind_ = result::pointer;
        } else {
            value_.number = static_cast<long long>(v);
            kind_ = result::number;
        }
    }
    /* char pointers are shown as pointers, like every other. */
    void show(const char *p) { show(static_cast<const void *>(p)); }
    void show(char *p) { show(static_cast<const void *>(p)); }

  private:
    void enter(const char *name);
    void leave();
    void keep_text(std::string_view text);
    void drop_text();
    enum class result : unsigned char { none, number, pointer, text };
    // without a writer nothing but writer_ is set: the rest is filled by enter()
    trace_writer writer_ = nullptr;
    const char *name_;
    result kind_;
    union {
        long long number;
        const void *pointer;
        char *text; /* malloc'ed, freed by leave() */
    } value_;
};
#endif

} // namespace pamcell

#endif
