// Owners of the DCE runtime's handles, so that every path of a query, the failing ones
// included, gives back what it opened.
#pragma once

#include <dce/cds.h>
#include <dce/rpc.h>
#include <dce/sec_rgy.h>

#include <utility>

namespace queries {

// Holds one runtime handle and calls the matching free function when it is replaced, reset or goes
// out of scope. The free functions below adapt the DCE calls to the one signature the template
// takes and drop their status, as a destructor has nobody to report it to. A zero handle means
// empty and is not released.
template <class H, void (*Release)(H &)>
class Owned {
  public:
    Owned() = default;
    explicit Owned(H h) : h_(h) {}
    ~Owned() { reset(); }
    // Two owners of one handle would release it twice.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    // Frees the old handle before a call writes a new one through the pointer, so an owner can be
    // reused.
    H *out()
    {
        reset();
        return &h_;
    }
    H get() const { return h_; }
    // Gives the handle up without freeing it; the caller must do that.
    H release() { return std::exchange(h_, H{}); }
    void reset()
    {
        if (h_)
            Release(h_);
        h_ = H{};
    }
    explicit operator bool() const { return h_ != H{}; }

  private:
    H h_{};
};

inline void free_binding(rpc_binding_handle_t &b)
{
    unsigned32 st;
    rpc_binding_free(&b, &st);
}
inline void free_protseqs(rpc_protseq_vector_p_t &v)
{
    unsigned32 st;
    rpc_protseq_vector_free(&v, &st);
}
inline void end_ep_inquiry(rpc_ep_inq_handle_t &c)
{
    unsigned32 st;
    rpc_mgmt_ep_elt_inq_done(&c, &st);
}
inline void free_rpc_string(unsigned_char_p_t &s)
{
    unsigned32 st;
    rpc_string_free(&s, &st);
}
inline void free_cds_handle(cds_handle_t &h) { cdsFreeHandle(h); }
inline void close_site(sec_rgy_handle_t &h)
{
    error_status_t st;
    sec_rgy_site_close(h, &st);
}

using Binding = Owned<rpc_binding_handle_t, free_binding>;
using Protseqs = Owned<rpc_protseq_vector_p_t, free_protseqs>;
using EpInquiry = Owned<rpc_ep_inq_handle_t, end_ep_inquiry>;
using RpcString = Owned<unsigned_char_p_t, free_rpc_string>;
using CdsHandle = Owned<cds_handle_t, free_cds_handle>;
using RegistrySite = Owned<sec_rgy_handle_t, close_site>;

// Only a cast: the result points into the caller's string and lives no longer than it.
inline unsigned_char_p_t U(const char *s) { return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s)); }
inline const char *C(const unsigned char *s) { return reinterpret_cast<const char *>(s); }

} // namespace queries
