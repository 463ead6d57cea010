/* What hand-written stubs build on: a checked little-endian codec and the call.
 *
 * A client stub marshals its [in] parameters with a writer, calls rpc_ss_call and
 * unmarshals the reply with a reader; a server stub (rpc_ss_server_op_t of <dce/rpc.h>)
 * does the reverse on the rpc_ss_call_s it is given. Every get checks the remaining
 * length and bounds; a reader that is not at its end after the last get means trailing
 * bytes, which a stub refuses (rpc_s_bad_pkt). Strings carry no NUL and no terminator. */
#ifndef DCE_RPC_STUB_H
#define DCE_RPC_STUB_H

#include <dce/rpc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dce::rpc {

/* Largest request or reply body. */
constexpr std::size_t max_body = 60000;

class writer {
  public:
    explicit writer(std::vector<std::uint8_t> &out) : out_(out) {}
    void u8(std::uint8_t v) { put(&v, 1); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void uuid(const uuid_t &u);
    /* a u32 length, then the octets */
    void bytes(const void *data, std::size_t len);
    void string(const std::string &s) { bytes(s.data(), s.size()); }
    /* false once the body would exceed max_body */
    [[nodiscard]] bool ok() const { return ok_; }

  private:
    void put(const void *data, std::size_t len);
    std::vector<std::uint8_t> &out_;
    bool ok_ = true;
};

class reader {
  public:
    reader(const std::uint8_t *data, std::size_t len) : p_(data), n_(len) {}
    [[nodiscard]] bool u8(std::uint8_t &v);
    [[nodiscard]] bool u16(std::uint16_t &v);
    [[nodiscard]] bool u32(std::uint32_t &v);
    [[nodiscard]] bool u64(std::uint64_t &v);
    [[nodiscard]] bool i32(std::int32_t &v);
    [[nodiscard]] bool uuid(uuid_t &u);
    [[nodiscard]] bool bytes(std::vector<std::uint8_t> &v, std::size_t max);
    /* refuses embedded NULs */
    [[nodiscard]] bool string(std::string &s, std::size_t max);
    [[nodiscard]] bool at_end() const { return pos_ == n_; }

  private:
    [[nodiscard]] bool take(void *dst, std::size_t len);
    const std::uint8_t *p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

/* An interface record of version major.0 whose uuid is given in its string form:
 * operations 0 .. opcount-1, and on a server its stubs and default manager vector
 * (NULL on clients). */
rpc_if_rep_t interface_record(const char *uuid, unsigned16 major, unsigned16 opcount, const char *name,
                              const rpc_ss_server_op_t *server_ops = nullptr, rpc_mgr_epv_t manager_epv = nullptr);

} // namespace dce::rpc

struct rpc_ss_call_s {
    const std::uint8_t *in;
    std::size_t in_len;
    std::vector<std::uint8_t> *out;
};

/* Calls operation opnum of if_spec on the server that binding names (its endpoint is
 * looked up in the endpoint map when the binding has none). *status: rpc_s_ok with the
 * reply body in out; rpc_s_comm_failure when the server gave no sign of life within the
 * binding's communications time-out; rpc_s_unknown_if, rpc_s_op_rng_error, rpc_s_bad_pkt
 * or the server stub's status when the server refused the call. fault_name names the
 * call in the cell's fault table (NULL: no fault lookup). */
void rpc_ss_call(handle_t binding, rpc_if_handle_t if_spec, unsigned32 opnum, const std::vector<std::uint8_t> &in,
                 std::vector<std::uint8_t> &out, const char *fault_name, unsigned32 *status);

#endif
