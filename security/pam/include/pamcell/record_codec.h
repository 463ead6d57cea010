/* The one checked codec of the helper records (helper_protocol.h).
 *
 * Every record that crosses the pipe is one message of exactly its size. A received record
 * is trusted only after check_record has passed every field against the record's layout:
 * text fields end in a NUL and are zero after it, reserved bytes are zero, flags are 0 or
 * 1, results and message ids are ones this system knows, lengths within their caps.
 * Anything else is a malformed record, and the receiver ends the exchange.
 */
#ifndef PAMCELL_RECORD_CODEC_H
#define PAMCELL_RECORD_CODEC_H

#include "pamcell/fn_trace.h"
#include "pamcell/helper_protocol.h"

#include <cstring>
#include <span>
#include <string_view>

namespace pamcell {

enum class field_kind {
    u32_any,
    u32_bool,    /* 0 or 1 */
    u32_nextact, /* ACT_PERFORM or ACT_TERMINATE */
    u32_result,  /* a wire_result */
    u32_msgid,   /* 0 or an id of the message table */
    u32_tkt,     /* a subset of kTktProxiable | kTktForwardable */
    u32_flags,   /* 0 or kWireSilent */
    u32_ctxlen,  /* at most kMaxContext */
    i32_days,    /* -1 or more */
    i32_any,
    text,   /* NUL-terminated, zero after the NUL */
    secret, /* as text, or filling every byte */
    zero,   /* reserved */
};

struct field {
    size_t offset;
    size_t size;
    field_kind kind;
};

/* The layout of record T: every byte of it covered once, in order. */
template <class T>
std::span<const field> layout_of();

/* Whether the bytes of a record of this layout are well formed. */
[[nodiscard]] bool check_bytes(std::span<const field> layout, const unsigned char *bytes, size_t size);

template <class T>
[[nodiscard]] bool check_record(const T &r)
{
    fn_trace t(__func__);
    return t.ret(check_bytes(layout_of<T>(), reinterpret_cast<const unsigned char *>(&r), sizeof r));
}

/* Copies text into a fixed field: fails (leaving the field all zero) when it does not fit
 * with its NUL. */
[[nodiscard]] bool put_text(char *field, size_t size, std::string_view text);
template <size_t N>
[[nodiscard]] bool put_text(char (&f)[N], std::string_view text)
{
    fn_trace t(__func__);
    return t.ret(put_text(f, N, text));
}
/* A secret may fill the whole field (no NUL); longer fails. */
template <size_t N>
[[nodiscard]] bool put_secret(char (&f)[N], std::string_view text)
{
    fn_trace t(__func__);
    std::memset(f, 0, N);
    if (text.size() > N)
        return t.ret(false);
    std::memcpy(f, text.data(), text.size());
    return t.ret(true);
}
/* The text of a checked field (up to its NUL, or all of a full secret). Its trace shows
 * the length only: the field may hold a password. */
template <size_t N>
std::string_view get_text(const char (&f)[N])
{
    fn_trace t(__func__);
    std::string_view v(f, strnlen(f, N));
    t.show(v.size());
    return v;
}

/* Logs a record that failed its check. */
void log_malformed_record(size_t size);

/* Whether an id is one of the message table. */
bool known_msgid(uint32_t id);
bool known_result(uint32_t result);

/* Sends one record (one message); 0, or 1 after logging the failure. Never raises
 * SIGPIPE. */
[[nodiscard]] int dce_pam_write_pipe(int fd, const void *buffer, size_t length);
/* Receives one message of exactly length bytes: 0, or 1 when the peer ended, the message
 * was shorter or longer, or no reply came within the reply time-out (pam_cell's side). */
[[nodiscard]] int dce_pam_read_pipe(int fd, void *buffer, size_t length);

template <class T>
[[nodiscard]] bool send_record(int fd, const T &r)
{
    fn_trace t(__func__);
    return t.ret(dce_pam_write_pipe(fd, &r, sizeof r) == 0);
}
/* Receives and checks a record; a malformed one is logged and wiped. */
template <class T>
[[nodiscard]] bool recv_record(int fd, T *r)
{
    fn_trace t(__func__);
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    if (dce_pam_read_pipe(fd, r, sizeof *r) != 0)
        return t.ret(false);
    if (!check_record(*r)) {
        log_malformed_record(sizeof *r);
        explicit_bzero(static_cast<void *>(r), sizeof *r);
        return t.ret(false);
    }
    return t.ret(true);
}

/* How long pam_cell waits for one reply of cellpamhelp before it gives the helper up,
 * in seconds of suite time (the clock seam scales it in tests). */
inline constexpr double kReplyTimeoutSeconds = 120;

} // namespace pamcell

#endif
