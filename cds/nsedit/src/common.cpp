// Steps the nsedit commands share: parameter values, type checks, bindings, object UUID
// vectors, object removal and soft-link time-outs.
#include "nsedit.h"

#include <cstdlib>
#include <cstring>

namespace nsedit {

// Turns parsed command parameters into the values the RPC and CDS calls take, and holds the checks
// and removals that several commands use. Parameters are read by slot number, so the numbers must
// match the order in which the command table adds them. A slot holding cmd_dummy counts as given
// but has no value, which is how a bare flag differs from a missing parameter. Steps that can fail
// return 0 for success and otherwise a number the command can hand on. Binding and UuidVector own
// the memory behind the raw pointers they lend out, so they must outlive the calls that use them.
const char *value(cmd_Syntax *s, int slot)
{
    cmd_Item *i = s->parms[slot].items;
    return i && i != &cmd_dummy ? i->text.c_str() : nullptr;
}

bool given(cmd_Syntax *s, int slot) { return s->parms[slot].items != nullptr; }

unsigned_char_p_t U(const char *text) { return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(text)); }

void interfaceVersion(const char *text, unsigned16 &major, unsigned16 &minor)
{
    major = minor = 0;
    if (!text) {
        std::printf("Warning: defaulting interface version number to %d.%d.\n", 0, 0);
        std::fflush(stdout);
        return;
    }
    // strtoul stops at the dot, so "2.5" gives major 2 and, from the text after the dot, minor 5;
    // "3" has no dot and keeps the minor 0 set above.
    major = static_cast<unsigned16>(std::strtoul(text, nullptr, 10));
    if (const char *dot = std::strchr(text, '.'))
        minor = static_cast<unsigned16>(std::strtoul(dot + 1, nullptr, 10));
}

void interfaceId(cmd_Syntax *s, int uuidSlot, int versionSlot, rpc_if_id_t &id)
{
    std::memset(&id, 0, sizeof id);
    unsigned32 st;
    if (const char *u = value(s, uuidSlot))
        uuid_from_string(U(u), &id.uuid, &st);
    interfaceVersion(value(s, versionSlot), id.vers_major, id.vers_minor);
}

// Returns 0 when the entry has the wanted kind, 1 when the lookup itself failed, and notKindResult
// when the lookup worked but the kind differs. notKindFormat must hold two %s, for the program
// name and then the entry name.
int32_t checkType(const char *name, CDSEntryTypeSet wanted, LookupReport report, const char *notKindFormat,
                  int32_t notKindResult)
{
    int32_t st = 0;
    if (TestCDSTypeSet(name, wanted, cdsConfHi, &st))
        return 0;
    // A false answer from the test has two meanings and only st tells them apart, which is why it
    // starts at zero.
    if (st != 0) {
        if (report == LookupReport::ErrorLine)
            std::fprintf(stderr, "%s: Error: Unable to determine type of %s: %s\n", programName, name,
                         cdsaux_StatusText(static_cast<uint32_t>(st)));
        else
            PrintDCEError(1, name, "Unable to determine type of entry", static_cast<uint32_t>(st));
        return 1;
    }
    std::fprintf(stderr, notKindFormat, programName, name);
    return notKindResult;
}

Binding::~Binding()
{
    unsigned32 st;
    if (vector.binding_h[0]) {
        rpc_binding_free(&vector.binding_h[0], &st);
        if (st != rpc_s_ok)
            std::fprintf(stderr, "%s: Error: unable to free string binding: %s\n", programName, cdsaux_StatusText(st));
    }
    if (text) {
        rpc_string_free(&text, &st);
        if (st != rpc_s_ok)
            std::fprintf(stderr, "%s: Error: unable to free string binding: %s\n", programName, cdsaux_StatusText(st));
    }
}

int32_t makeBinding(const char *protseq, const char *address, Binding &b)
{
    // Only "udp" selects the datagram protocol; other text, or none, gives TCP. The address
    // "local" is treated like a missing one, so the string binding is composed without a host.
    const char *ps = protseq && std::strcmp(protseq, "udp") == 0 ? "ncadg_ip_udp" : "ncacn_ip_tcp";
    const char *addr = address && std::strcmp(address, "local") != 0 ? address : nullptr;
    unsigned32 st;
    rpc_string_binding_compose(nullptr, U(ps), addr ? U(addr) : nullptr, nullptr, nullptr, &b.text, &st);
    if (st != rpc_s_ok)
        return 4;
    rpc_binding_from_string_binding(b.text, &b.vector.binding_h[0], &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "%s: Error: unable to convert string: %s into binding: %s\n", programName,
                     reinterpret_cast<char *>(b.text), cdsaux_StatusText(st));
        // Null makes ~Binding skip the handle and free just the text.
        b.vector.binding_h[0] = nullptr;
        return 4;
    }
    return 0;
}

// Builds the counted pointer array the runtime expects. The result points into this object's own
// vectors: the caller must not free it, and a later get or a change to uuids makes it stale.
uuid_vector_p_t UuidVector::get()
{
    pointers.clear();
    for (auto &u : uuids)
        pointers.push_back(&u);
    memory.assign(sizeof(uuid_vector_t) + pointers.size() * sizeof(uuid_p_t), 0);
    auto *v = reinterpret_cast<uuid_vector_t *>(memory.data());
    v->count = static_cast<unsigned32>(pointers.size());
    for (size_t i = 0; i < pointers.size(); ++i)
        v->uuid[i] = pointers[i];
    return v;
}

bool uuidsFromValues(cmd_Syntax *s, int slot, UuidVector &out)
{
    out.uuids.clear();
    for (cmd_Item *i = s->parms[slot].items; i; i = i->next) {
        uuid_t u;
        unsigned32 st;
        uuid_from_string(U(i->text.c_str()), &u, &st);
        if (st != uuid_s_ok)
            return false;
        out.uuids.push_back(u);
    }
    return true;
}

int32_t uuidsFromEntry(const char *entry, UuidVector &out)
{
    out.uuids.clear();
    out.uuids.reserve(2); // starts with room for two and doubles when full
    rpc_ns_handle_t ctx = nullptr;
    unsigned32 st;
    rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_default, U(entry), &ctx, &st);
    if (st != rpc_s_ok) {
        PrintDCEError(1, entry, "Unable to initialize object inquiry", st);
        return 1;
    }
    int32_t result = 0;
    for (;;) {
        uuid_t u;
        rpc_ns_entry_object_inq_next(ctx, &u, &st);
        // Running out of members is the normal end. Other failures leave the loop too, so that the
        // inquiry context is still released by the done call below.
        if (st == rpc_s_no_more_members)
            break;
        if (st != rpc_s_ok) {
            PrintDCEError(1, entry, "Unable to obtain object", st);
            result = 1;
            break;
        }
        out.uuids.push_back(u);
    }
    rpc_ns_entry_object_inq_done(&ctx, &st);
    if (st != rpc_s_ok && result == 0) {
        PrintDCEError(1, entry, "Unable to end object inquiry", st);
        result = 1;
    }
    return result;
}

// Removes the UUIDs given in slot 1 or, when that slot has no value, all object UUIDs found in the
// entry. Returns 5 when a text does not convert, 1 when the entry cannot be read and 6 when the
// unexport fails; an entry without UUIDs is a success.
int32_t DeleteObjectUuids(cmd_Syntax *s, const char *entry)
{
    UuidVector v;
    if (given(s, 1) && s->parms[1].items != &cmd_dummy) {
        if (!uuidsFromValues(s, 1, v)) {
            std::fprintf(stderr, "%s: Error: unable to allocate object uuid vector.\n", programName);
            return 5;
        }
    } else if (int32_t st = uuidsFromEntry(entry, v)) {
        return st;
    }
    if (v.uuids.empty())
        return 0;
    unsigned32 st;
    // The null interface limits the call to object UUIDs; the entry's bindings stay.
    rpc_ns_mgmt_binding_unexport(rpc_c_ns_syntax_default, U(entry), nullptr, rpc_c_vers_all, v.get(), &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "%s: Error: unable to remove object uuids from %s: %s\n", programName, entry,
                     cdsaux_StatusText(st));
        return 6;
    }
    return 0;
}

int32_t expungeEntry(const char *entry, CDSEntryTypeSet set)
{
    if (!(set & CDS_TYPE_OBJECT)) {
        std::fprintf(stderr, "%s: Error: %s is not a CDS object.\n", programName, entry);
        return 2;
    }
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
    if (cdsDelObj(entry, &flags) != CDS_SUCCESS) {
        PrintDCEError(1, entry, "Unable to remove object", static_cast<uint32_t>(flags.fsLocStat));
        return flags.fsLocStat;
    }
    SkulkParent(entry, programName);
    return 0;
}

int32_t ParseDate(const char *text, struct tm *out)
{
    std::memset(out, 0, sizeof *out);
    std::vector<std::string> pieces;
    std::string rest = text;
    for (int i = 0; i < 3; ++i) {
        auto dash = rest.find('-');
        if (dash == std::string::npos)
            break;
        pieces.push_back(rest.substr(0, dash));
        rest = rest.substr(dash + 1);
    }
    // Colons matter only after three dashes, when rest is the time part. "2024-03-05-10:20:30"
    // gives 2024, 03, 05, then 10 and 20, and leaves 30 as the last piece; "2024-03-05" has two
    // dashes and ends with three pieces, so the time is optional.
    if (pieces.size() == 3) {
        for (int i = 0; i < 3; ++i) {
            auto colon = rest.find(':');
            if (colon == std::string::npos)
                break;
            pieces.push_back(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        }
    }
    pieces.push_back(rest);
    if (pieces.size() > 6 || (pieces.size() == 6 && rest.find_first_of("-:") != std::string::npos)) {
        std::fprintf(stderr, "%s: Error: %s is not a valid date and time specification.\n", programName, text);
        return 2;
    }
    if (pieces.size() < 3) {
        std::fprintf(stderr, "%s: Error: date and time string specification requires year, month, and day.\n",
                     programName);
        return 2;
    }
    auto number = [](const std::string &p) { return std::atoi(p.c_str()); };
    int year = number(pieces[0]);
    // tm_year counts from 1900: 2024 becomes 124, while a small number such as 124 is taken as
    // already counted that way.
    out->tm_year = year > 1900 ? year - 1900 : year;
    int32_t result = 0;
    // Sets result through the capture. Month and day are both reported when both are wrong, while
    // the loop over the time fields stops at the first error.
    auto bad = [&](const std::string &piece, const char *field) {
        std::fprintf(stderr, "%s: %s in date and time specification %s is not a valid %s specification.\n", programName,
                     piece.c_str(), text, field);
        result = 3;
    };
    int month = number(pieces[1]), day = number(pieces[2]);
    if (month < 1 || month > 12)
        bad(pieces[1], "month");
    if (day < 1 || day > 31)
        bad(pieces[2], "day");
    out->tm_mon = month - 1;
    out->tm_mday = day;
    const struct {
        const char *field;
        int high;
        int *into;
    } times[] = {{"hour", 23, &out->tm_hour}, {"minute", 59, &out->tm_min}, {"seconds", 59, &out->tm_sec}};
    for (size_t i = 0; i < 3 && result == 0 && 3 + i < pieces.size(); ++i) {
        int n = number(pieces[3 + i]);
        if (n < 0 || n > times[i].high)
            bad(pieces[3 + i], times[i].field);
        *times[i].into = n;
    }
    out->tm_isdst = -1;
    return result;
}

int32_t InitTimeout(const char *timeout, const char *extension, cds_timeout_t *out)
{
    std::memset(out, 0, sizeof *out);
    struct tm tm;
    if (int32_t st = ParseDate(timeout, &tm))
        return st;
    struct tm inacc {};
    int st = utc_mklocaltime(&out->expiration, &tm, 0, &inacc, 0);
    if (st != 0)
        return st;
    if (extension) {
        // Adds a zero fraction and a zero inaccuracy: "7-00:00:00" becomes "7-00:00:00.000I00.00".
        // Without an extension the field stays zeroed.
        std::string rel = std::string(extension) + ".000I00.00";
        st = utc_mkascreltime(&out->extension, rel.data());
        if (st != 0) {
            std::fprintf(stderr, "%s: Error converting ascii string %s to extension time.\n", programName, extension);
            return st;
        }
    }
    return 0;
}

} // namespace nsedit
