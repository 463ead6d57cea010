// bindresolve: shows how a name-service entry resolves into RPC bindings, following
// profiles, groups and server entries down to a set number of levels.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dce/dce_error.h>
#include <dce/rpc.h>

namespace {

// One instance serves the whole recursive walk: the options are set once by main, while levels and
// spaces change on the way down and must be put back on the way up.
struct State {
    std::string entry;
    // Levels still open below the current point, not a fixed limit: ResolveEntryName lowers it on
    // entry and raises it again on return.
    int levels = 99;
    bool verbose_profile = false;
    bool verbose_server = false;
    // Grows by four blanks a level; held as a string, so any depth the level limit
    // allows is shown whole.
    std::string spaces;
};

State g;

// The DCE calls take non-const unsigned strings, so const is cast away here for arguments that are
// only read.
unsigned char *U(const char *t) { return reinterpret_cast<unsigned char *>(const_cast<char *>(t)); }
// A null string from the runtime becomes empty text, so results can go straight to printf or
// std::string.
const char *C(const unsigned char *t) { return t ? reinterpret_cast<const char *>(t) : ""; }

std::string StatusText(unsigned32 st)
{
    unsigned char message[1024] = {};
    int ignored = 0;
    dce_error_inq_text(st, message, &ignored);
    return C(message);
}

void PrintUsage()
{
    std::printf("Usage: bindresolve -d | -n <entry> [-s] [-p] [-l <#>]\n");
    std::printf("  -d         : Use RPC_DEFAULT_ENTRY environment variable\n");
    std::printf("  -l <#>     : Levels to recursively descend\n");
    std::printf("  -n <entry> : Namespace entry to resolve\n");
    std::printf("  -p         : Profile entry information printed\n");
    std::printf("  -s         : Server entry information printed\n");
}

void PrintError(const std::string &text) { std::printf("%s(ERROR) %s\n", g.spaces.c_str(), text.c_str()); }

// The UUID's text; a UUID that cannot be shown ends the program.
std::string UuidText(uuid_t *id)
{
    unsigned_char_p_t text = nullptr;
    unsigned32 st = 0;
    uuid_to_string(id, &text, &st);
    if (st != uuid_s_ok) {
        PrintError(StatusText(st));
        std::exit(1);
    }
    // Copied first, because the runtime's string is released before returning.
    std::string s = C(text);
    rpc_string_free(&text, &st);
    return s;
}

void Indent() { g.spaces += "    "; }
// Must pair with an earlier Indent: with fewer than four blanks the subtraction wraps around and
// resize throws.
void Outdent() { g.spaces.resize(g.spaces.size() - 4); }

// Declared ahead because the walk is mutually recursive: an entry's members are themselves
// resolved as entries.
unsigned32 ResolveEntryName(const char *entry);

// A member that did not resolve is shown and the walk goes on.
void ResolveMember(const char *member)
{
    // The status stops here, so a broken member changes neither its parent's result nor the exit
    // status of the program.
    unsigned32 st = ResolveEntryName(member);
    if (st != rpc_s_ok) {
        std::printf("%s(?) %s\n", g.spaces.c_str(), member);
        PrintError(StatusText(st));
    }
}

// Walks the elements of a profile and resolves each member one indent deeper. The result also
// tells ResolveEntryName whether to try the next kind: rpc_s_not_rpc_entry means this was no
// profile with elements.
unsigned32 ResolveProfileEntry(const char *entry)
{
    rpc_ns_handle_t ctx = nullptr;
    unsigned32 st = 0;
    rpc_ns_profile_elt_inq_begin(rpc_c_ns_syntax_dce, U(entry), rpc_c_profile_all_elts, nullptr, 0, rpc_c_ns_syntax_dce,
                                 nullptr, &ctx, &st);
    if (st != rpc_s_ok)
        return st;
    int seen = 0;
    for (;;) {
        rpc_if_id_t if_id;
        unsigned_char_p_t member = nullptr, annotation = nullptr;
        unsigned32 priority = 0;
        rpc_ns_profile_elt_inq_next(ctx, &if_id, &member, &priority, &annotation, &st);
        if (st != rpc_s_ok)
            break;
        // The heading waits for the first element, so an entry that turns out to be a group or a
        // server leaves no (P) line behind.
        if (seen++ == 0)
            std::printf("%s(P) %s\n", g.spaces.c_str(), entry);
        std::string id = UuidText(&if_id.uuid);
        Indent();
        if (g.verbose_profile) {
            std::printf("%s(E) element     : %s\n", g.spaces.c_str(), C(member));
            std::printf("%s    interface id: %s,%d,%d\n", g.spaces.c_str(), id.c_str(), if_id.vers_major,
                        if_id.vers_minor);
            std::printf("%s    priority    : %d\n", g.spaces.c_str(), static_cast<int>(priority));
            std::printf("%s    annotation  : %s\n", g.spaces.c_str(), C(annotation));
        }
        // The member string is still in use throughout the recursion, so it is freed only after
        // this returns.
        ResolveMember(C(member));
        Outdent();
        unsigned32 ignored;
        rpc_string_free(&member, &ignored);
        rpc_string_free(&annotation, &ignored);
    }
    // A separate status for the cleanup keeps st as the loop left it, since st decides the result
    // below.
    unsigned32 ignored;
    rpc_ns_profile_elt_inq_done(&ctx, &ignored);
    // Running out of elements is the normal end. With none seen, the entry is reported as no
    // profile and the group lookup gets its turn.
    if (st == rpc_s_no_more_elements)
        return seen ? rpc_s_ok : rpc_s_not_rpc_entry;
    return st;
}

// Same scheme as the profile walk: heading on the first member, recursion one level in, and
// rpc_s_not_rpc_entry for an entry without members so that the server lookup follows.
unsigned32 ResolveGroupEntry(const char *entry)
{
    rpc_ns_handle_t ctx = nullptr;
    unsigned32 st = 0;
    rpc_ns_group_mbr_inq_begin(rpc_c_ns_syntax_dce, U(entry), rpc_c_ns_syntax_dce, &ctx, &st);
    if (st != rpc_s_ok)
        return st;
    int seen = 0;
    for (;;) {
        unsigned_char_p_t member = nullptr;
        rpc_ns_group_mbr_inq_next(ctx, &member, &st);
        if (st != rpc_s_ok)
            break;
        if (seen++ == 0)
            std::printf("%s(G) %s\n", g.spaces.c_str(), entry);
        Indent();
        ResolveMember(C(member));
        Outdent();
        unsigned32 ignored;
        rpc_string_free(&member, &ignored);
    }
    unsigned32 ignored;
    rpc_ns_group_mbr_inq_done(&ctx, &ignored);
    if (st == rpc_s_no_more_members)
        return seen ? rpc_s_ok : rpc_s_not_rpc_entry;
    return st;
}

// Prints the object UUIDs exported to the entry, ending at the first status other than ok; an
// entry whose inquiry cannot begin simply shows none.
void PrintObjects(const char *entry)
{
    rpc_ns_handle_t ctx = nullptr;
    unsigned32 st = 0;
    rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_dce, U(entry), &ctx, &st);
    if (st != rpc_s_ok)
        return;
    for (;;) {
        uuid_t object;
        rpc_ns_entry_object_inq_next(ctx, &object, &st);
        if (st != rpc_s_ok)
            break;
        std::printf("%s(O) %s\n", g.spaces.c_str(), UuidText(&object).c_str());
    }
    rpc_ns_entry_object_inq_done(&ctx, &st);
}

void PrintBindings(rpc_binding_vector_p_t vec)
{
    for (unsigned32 i = 0; i < vec->count; ++i) {
        unsigned_char_p_t text = nullptr;
        unsigned32 st = 0;
        rpc_binding_to_string_binding(vec->binding_h[i], &text, &st);
        // Leaves the rest of this vector unprinted; the vector itself belongs to the caller, which
        // frees it either way.
        if (st != rpc_s_ok)
            return;
        std::string binding = C(text);
        rpc_string_free(&text, &st);
        // an object UUID in front is left out
        if (binding.size() >= 37 && binding[36] == '@') {
            uuid_t object;
            uuid_from_string(U(binding.substr(0, 36).c_str()), &object, &st);
            if (st == uuid_s_ok)
                binding.erase(0, 37);
        }
        std::printf("%s(B) %s\n", g.spaces.c_str(), binding.c_str());
    }
}

unsigned32 ResolveServerEntry(const char *entry)
{
    rpc_if_id_vector_p_t ids = nullptr;
    unsigned32 st = 0;
    rpc_ns_mgmt_entry_inq_if_ids(rpc_c_ns_syntax_default, U(entry), &ids, &st);
    // An entry without exported interfaces still counts as a server entry, as it may hold objects
    // alone; the loop below therefore allows for a null ids.
    if (st != rpc_s_ok && st != rpc_s_no_interfaces_exported)
        return st;
    std::printf("%s(S) %s\n", g.spaces.c_str(), entry);
    if (g.verbose_server) {
        Indent();
        PrintObjects(entry);
        for (unsigned32 i = 0; ids && i < ids->count; ++i) {
            rpc_if_id_t *id = ids->if_id[i];
            std::printf("%s(I) %s,%d.%d\n", g.spaces.c_str(), UuidText(&id->uuid).c_str(), id->vers_major,
                        id->vers_minor);
            rpc_if_rep_t spec{};
            spec.ifspec_vers = 1;
            spec.id = id->uuid;
            // The major version fills the low 16 bits and the minor the high 16, so version 1.2
            // becomes 0x00020001.
            spec.vers = static_cast<unsigned32>(id->vers_major) | static_cast<unsigned32>(id->vers_minor) << 16;
            rpc_ns_handle_t ctx = nullptr;
            // Bindings are asked for per interface, in vectors of at most five, so the inner loop
            // runs until the runtime reports the end.
            rpc_ns_binding_lookup_begin(rpc_c_ns_syntax_dce, U(entry), &spec, nullptr, 5, &ctx, &st);
            if (st == rpc_s_ok) {
                Indent();
                for (;;) {
                    rpc_binding_vector_p_t vec = nullptr;
                    rpc_ns_binding_lookup_next(ctx, &vec, &st);
                    if (st != rpc_s_ok)
                        break;
                    PrintBindings(vec);
                    unsigned32 ignored;
                    rpc_binding_vector_free(&vec, &ignored);
                }
                Outdent();
                unsigned32 ignored;
                rpc_ns_binding_lookup_done(&ctx, &ignored);
            }
            // An interface is complete only when its bindings ran out; another status ends the
            // list of interfaces, yet the entry still counts as resolved.
            if (st != rpc_s_no_more_bindings)
                break;
        }
        Outdent();
    }
    if (ids) {
        unsigned32 ignored;
        rpc_if_id_vector_free(&ids, &ignored);
    }
    return rpc_s_ok;
}

// Tries profile, group and server in that order, moving on only at rpc_s_not_rpc_entry; any other
// failure is returned at once. The level count also ends cycles, such as a group that contains
// itself.
unsigned32 ResolveEntryName(const char *entry)
{
    // At the limit an entry is silently taken as resolved. With -l 1 a group prints its own (G)
    // line, but its members print nothing; with -l 2 they are shown too.
    if (g.levels <= 0)
        return rpc_s_ok;
    --g.levels;
    unsigned32 st = ResolveProfileEntry(entry);
    if (st == rpc_s_not_rpc_entry)
        st = ResolveGroupEntry(entry);
    if (st == rpc_s_not_rpc_entry)
        st = ResolveServerEntry(entry);
    ++g.levels;
    return st;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 1) {
        PrintUsage();
        return 0;
    }
    int opt;
    // Both -d and -n set the entry, so the later one on the command line wins.
    while ((opt = getopt(argc, argv, "dl:n:ps")) != -1) {
        switch (opt) {
        case 'd':
            if (const char *def = std::getenv("RPC_DEFAULT_ENTRY")) {
                g.entry = def;
            } else {
                std::printf("RPC_DEFAULT_ENTRY environment variable not set.\n");
                PrintUsage();
                return 1;
            }
            break;
        case 'n':
            g.entry = optarg;
            break;
        case 'l':
            // Text that is not a number gives 0, and with 0 or less the walk ends before its first
            // lookup.
            g.levels = std::atoi(optarg);
            break;
        case 'p':
            g.verbose_profile = true;
            break;
        case 's':
            g.verbose_server = true;
            break;
        default:
            PrintUsage();
            return 1;
        }
    }
    // Reached with options but no entry, for example -s alone.
    if (g.entry.empty()) {
        PrintError("You must specify a namespace entry!\n");
        PrintUsage();
        return 1;
    }
    // Only the status of the starting entry decides the exit status.
    unsigned32 st = ResolveEntryName(g.entry.c_str());
    if (st != rpc_s_ok) {
        std::printf("%s(?) %s\n", g.spaces.c_str(), g.entry.c_str());
        PrintError(StatusText(st));
        return 1;
    }
    return 0;
}
