// The record check of cellpamhelp and pam_cell: the first byte picks a record, the rest
// are its bytes. A record that passes must read back its texts within their fields.
#include "pamcell/record_codec.h"

#include <cstdlib>
#include <cstring>

using namespace pamcell;

namespace {

template <class T>
void one(const uint8_t *data, size_t size)
{
    if (!check_bytes(layout_of<T>(), data, size))
        return;
    if (size != sizeof(T))
        std::abort();
    T r;
    std::memcpy(static_cast<void *>(&r), data, sizeof r);
    if (!check_record(r))
        std::abort();
    for (const field &f : layout_of<T>())
        if (f.kind == field_kind::text && strnlen(reinterpret_cast<const char *>(data) + f.offset, f.size) >= f.size)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t *rec = data + 1;
    size_t n = size - 1;
    switch (data[0] % 19) {
    case 0:
        one<auth_arg>(rec, n);
        break;
    case 1:
        one<auth_ret>(rec, n);
        break;
    case 2:
        one<cf_get_cell_ret>(rec, n);
        break;
    case 3:
        one<parse_arg>(rec, n);
        break;
    case 4:
        one<parse_ret>(rec, n);
        break;
    case 5: // was the argument of setcred_establish, which takes none now
    case 6:
        one<setcred_establish_ret>(rec, n);
        break;
    case 7:
        one<setcred_refresh_arg>(rec, n);
        break;
    case 8:
        one<setcred_refresh_ret>(rec, n);
        break;
    case 9:
        one<account_arg>(rec, n);
        break;
    case 10:
        one<account_ret>(rec, n);
        break;
    case 11:
        one<passwd_pb_arg>(rec, n);
        break;
    case 12:
        one<passwd_pb_ret>(rec, n);
        break;
    case 13:
        one<passwd_info_arg>(rec, n);
        break;
    case 14:
        one<passwd_info_ret>(rec, n);
        break;
    case 15:
        one<passwd_val_arg>(rec, n);
        break;
    case 16:
        one<passwd_val_ret>(rec, n);
        break;
    case 17:
        one<passwd_change_arg>(rec, n);
        break;
    case 18:
        one<passwd_change_ret>(rec, n);
        break;
    }
    return 0;
}
