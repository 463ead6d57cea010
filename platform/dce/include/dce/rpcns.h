/* The RPC name service over the cell's directory namespace: server entries (towers and
 * object UUIDs), groups and profiles are attributes of directory entries, so the CDS
 * clerk calls and these calls read and write the same values.
 *
 * Entry names: "/.:/..." (cell-relative), "/.../<cell>/..." for the local cell, or a
 * name without either, taken relative to "/.:". Texts handed out are freed with
 * rpc_string_free. Inquiry contexts read the entry when they begin. */
#ifndef DCE_RPCNS_H
#define DCE_RPCNS_H

#include <dce/rpc.h>

#ifdef __cplusplus
extern "C" {
#endif

#define rpc_c_ns_syntax_default 0
#define rpc_c_ns_syntax_dce 3

/* bindings per vector that a lookup hands out when the caller asks for 0 */
#define rpc_c_binding_max_count_default 5

#define rpc_c_profile_default_elt 1
#define rpc_c_profile_all_elts 2
#define rpc_c_profile_match_by_if 3
#define rpc_c_profile_match_by_mbr 4
#define rpc_c_profile_match_by_both 5

#define rpc_c_vers_all 1
#define rpc_c_vers_compatible 2
#define rpc_c_vers_exact 3
#define rpc_c_vers_major_only 4
#define rpc_c_vers_upto 5

/* RPC_ClassVersion value the name service writes: major 1, minor 0 */
#define rpc_c_ns_class_vers_major 1

typedef struct rpc_ns_inq_rep_s *rpc_ns_handle_t;

void rpc_ns_entry_expand_name(unsigned32 entry_name_syntax, unsigned_char_p_t entry_name,
                              unsigned_char_p_t *expanded_name, unsigned32 *status);

/* ---- server entries ---- */
/* Creates the entry when missing (its directory must exist) and adds one tower per
 * binding of the interface and each object UUID; values already there are kept once. */
void rpc_ns_binding_export(unsigned32 entry_name_syntax, unsigned_char_p_t entry_name, rpc_if_handle_t if_spec,
                           rpc_binding_vector_p_t binding_vec, uuid_vector_p_t object_uuid_vec, unsigned32 *status);
void rpc_ns_binding_unexport(unsigned32 entry_name_syntax, unsigned_char_p_t entry_name, rpc_if_handle_t if_spec,
                             uuid_vector_p_t object_uuid_vec, unsigned32 *status);
/* if_id NULL: objects only; vers_option one of rpc_c_vers_* */
void rpc_ns_mgmt_binding_unexport(unsigned32 entry_name_syntax, unsigned_char_p_t entry_name, rpc_if_id_p_t if_id,
                                  unsigned32 vers_option, uuid_vector_p_t object_uuid_vec, unsigned32 *status);

/* The bindings of the entry compatible with if_spec (every one for NULL), at most
 * binding_max_count per vector (0: rpc_c_binding_max_count_default); then
 * rpc_s_no_more_bindings. A binding carries object_uuid, else the entry's first object. */
void rpc_ns_binding_lookup_begin(unsigned32 entry_name_syntax, unsigned_char_p_t entry_name, rpc_if_handle_t if_spec,
                                 uuid_p_t object_uuid, unsigned32 binding_max_count, rpc_ns_handle_t *lookup_context,
                                 unsigned32 *status);
void rpc_ns_binding_lookup_next(rpc_ns_handle_t lookup_context, rpc_binding_vector_p_t *binding_vec,
                                unsigned32 *status);
void rpc_ns_binding_lookup_done(rpc_ns_handle_t *lookup_context, unsigned32 *status);

/* One binding per call, then rpc_s_no_more_bindings. */
void rpc_ns_binding_import_begin(unsigned32 entry_name_syntax, unsigned_char_p_t entry_name, rpc_if_handle_t if_spec,
                                 uuid_p_t object_uuid, rpc_ns_handle_t *import_context, unsigned32 *status);
void rpc_ns_binding_import_next(rpc_ns_handle_t import_context, rpc_binding_handle_t *binding, unsigned32 *status);
void rpc_ns_binding_import_done(rpc_ns_handle_t *import_context, unsigned32 *status);

/* Objects of a server entry, then rpc_s_no_more_members. */
void rpc_ns_entry_object_inq_begin(unsigned32 entry_name_syntax, unsigned_char_p_t entry_name,
                                   rpc_ns_handle_t *inquiry_context, unsigned32 *status);
void rpc_ns_entry_object_inq_next(rpc_ns_handle_t inquiry_context, uuid_t *obj_uuid, unsigned32 *status);
void rpc_ns_entry_object_inq_done(rpc_ns_handle_t *inquiry_context, unsigned32 *status);

/* The interfaces of a server entry, in the order exported: rpc_s_not_rpc_entry for an
 * entry that is no server entry, rpc_s_no_interfaces_exported for one without towers. */
void rpc_ns_mgmt_entry_inq_if_ids(unsigned32 entry_name_syntax, unsigned_char_p_t entry_name,
                                  rpc_if_id_vector_p_t *if_id_vec, unsigned32 *status);
/* Inquiries read the namespace itself: the expiration age is accepted and has no effect. */
void rpc_ns_mgmt_handle_set_exp_age(rpc_ns_handle_t ns_handle, unsigned32 expiration_age, unsigned32 *status);

/* ---- groups ---- */
void rpc_ns_group_mbr_add(unsigned32 group_name_syntax, unsigned_char_p_t group_name, unsigned32 member_name_syntax,
                          unsigned_char_p_t member_name, unsigned32 *status);
void rpc_ns_group_mbr_remove(unsigned32 group_name_syntax, unsigned_char_p_t group_name, unsigned32 member_name_syntax,
                             unsigned_char_p_t member_name, unsigned32 *status);
void rpc_ns_group_delete(unsigned32 group_name_syntax, unsigned_char_p_t group_name, unsigned32 *status);
/* Members as full names ("/.../<cell>/..."), then rpc_s_no_more_members. */
void rpc_ns_group_mbr_inq_begin(unsigned32 group_name_syntax, unsigned_char_p_t group_name,
                                unsigned32 member_name_syntax, rpc_ns_handle_t *inquiry_context, unsigned32 *status);
void rpc_ns_group_mbr_inq_next(rpc_ns_handle_t inquiry_context, unsigned_char_p_t *member_name, unsigned32 *status);
void rpc_ns_group_mbr_inq_done(rpc_ns_handle_t *inquiry_context, unsigned32 *status);

/* ---- profiles ---- */
/* if_id NULL: the default element. An element with the same interface and member is
 * replaced. */
void rpc_ns_profile_elt_add(unsigned32 profile_name_syntax, unsigned_char_p_t profile_name, rpc_if_id_p_t if_id,
                            unsigned32 member_name_syntax, unsigned_char_p_t member_name, unsigned32 priority,
                            unsigned_char_p_t annotation, unsigned32 *status);
void rpc_ns_profile_elt_remove(unsigned32 profile_name_syntax, unsigned_char_p_t profile_name, rpc_if_id_p_t if_id,
                               unsigned32 member_name_syntax, unsigned_char_p_t member_name, unsigned32 *status);
void rpc_ns_profile_delete(unsigned32 profile_name_syntax, unsigned_char_p_t profile_name, unsigned32 *status);
/* Elements matching the inquiry type, then rpc_s_no_more_elements. Member names are
 * full names; member_name and annotation may be NULL. */
void rpc_ns_profile_elt_inq_begin(unsigned32 profile_name_syntax, unsigned_char_p_t profile_name,
                                  unsigned32 inquiry_type, rpc_if_id_p_t if_id, unsigned32 if_vers_option,
                                  unsigned32 member_name_syntax, unsigned_char_p_t member_name,
                                  rpc_ns_handle_t *inquiry_context, unsigned32 *status);
void rpc_ns_profile_elt_inq_next(rpc_ns_handle_t inquiry_context, rpc_if_id_t *if_id, unsigned_char_p_t *member_name,
                                 unsigned32 *priority, unsigned_char_p_t *annotation, unsigned32 *status);
void rpc_ns_profile_elt_inq_done(rpc_ns_handle_t *inquiry_context, unsigned32 *status);

#ifdef __cplusplus
}
#endif

#endif
