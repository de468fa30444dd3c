// Target vectors: one record per object-file format variant.
//
// Generic library code never looks at a file's format; it calls a slot of
// the descriptor's vector. Every slot of every vector is filled: a slot a
// format does not support points at one of the named stubs below, never at
// null, so callers need no checks. The slots are listed once, in
// OBX_TARGET_SLOTS, with the stub each holds by default; a vector names only
// the operations it has of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "obx/obx.h"

// Forward declarations are enough here because the slot signatures use these structs only through
// pointers. Code that looks inside one must include the header that defines it.
struct obx_link_info;
struct obx_link_order;
struct obx_link_hash_symbol;
struct obx_howto;
struct obx_reloc;
// Defined in symbol.h, which itself includes this header. Naming the struct here instead of
// including symbol.h keeps the two headers from depending on each other in a circle.
struct obx_symbol_info_record;
struct obx_flag_info;
// reloc_type_lookup takes this enum by value, so an incomplete type would not be enough. Fixing
// the underlying type makes the declaration complete without the list of codes, and the full
// definition must repeat uint32_t or the build fails.
enum obx_reloc_code_real : uint32_t;

// Zero is the unknown flavour, so a vector that leaves the field out reads as unknown and not as
// some real format. The values have gaps, so they do not suit a dense array index.
enum obx_flavour : uint32_t {
  obx_target_unknown_flavour = 0,
  obx_target_coff_flavour = 3,
  obx_target_elf_flavour = 6,
  obx_target_tekhex_flavour = 10,
  obx_target_srec_flavour = 11,
  obx_target_verilog_flavour = 12,
  obx_target_ihex_flavour = 13,
};

// Big-endian is zero and is also the default in obx_target. OBX_UNKNOWN_ENDIAN is a value of its
// own, but the accessor choice tests only for OBX_LITTLE_ENDIAN, so an unknown order ends up with
// the big-endian accessors.
enum obx_endian : uint32_t {
  OBX_BIG_ENDIAN = 0,
  OBX_LITTLE_ENDIAN = 1,
  OBX_UNKNOWN_ENDIAN = 2,
};

// Passed as the last argument of the print_symbol slot to choose how much is printed about a
// symbol.
enum obx_print_symbol_type : uint32_t {
  obx_print_symbol_name = 0,
  obx_print_symbol_more = 1,
  obx_print_symbol_all = 2,
};

// Stubs for slots a format does not support. They are templates so that one
// named stub fills a slot of any signature.
template <typename... A>
bool obx_false(A...) {
  // The error is set before returning so that a caller can tell an unsupported operation from
  // other failures. Slots that ask a question, such as is_group_section, also default to this
  // stub, so there a plain "no" changes the last error too.
  obx_set_error(obx_error_invalid_operation);
  return false;
}
// Succeeds without touching the last error or its arguments. A slot that has output parameters
// must not rely on this stub to fill them.
template <typename... A>
bool obx_true(A...) {
  return true;
}
// Unlike obx_false, this gives its zero without setting an error, so the caller cannot tell
// "nothing" from "not supported". sizeof_headers uses it, where a format without headers rightly
// takes zero bytes.
template <typename... A>
int obx_0(A...) {
  return 0;
}
// A separate stub is needed for each result type: taking a function's address matches the return
// type exactly, so obx_0 cannot fill a slot that answers unsigned.
template <typename... A>
unsigned obx_0u(A...) {
  return 0;
}
// For slots declared with long. It is not interchangeable with an int64_t slot, because int64_t is
// long on some platforms and long long on others, and the function pointer types would then
// differ.
template <typename... A>
long obx_0l(A...) {
  return 0;
}
// The result type defaults to the 64-bit counts of most slots and is deduced
// from the slot otherwise (stat_arch_elt answers an int).
template <typename R = int64_t, typename... A>
R _obx_n1(A...) {
  // The -1 marks failure in slots that otherwise give a size or a count. Callers have to test for
  // a negative result before using it as an allocation size or a loop bound, since converted to an
  // unsigned type it becomes a huge number.
  obx_set_error(obx_error_invalid_operation);
  return -1;
}
// Does nothing and reports nothing, as a void slot has no result to fail with. Output arguments
// stay as they were: with this stub in get_symbol_info the caller's record is not filled, and in
// truncate_arname the destination buffer is not written.
template <typename... A>
void obx_void(A...) {}

// The pointer type a slot returns is deduced from the slot.
template <typename R, typename... A>
R* obx_nullvoidptr(A...) {
  // R is the pointed-to type, so it becomes void for read_ar_hdr and const obx_howto for
  // reloc_type_lookup. Null is the failure answer in each case, with the error set to say why.
  obx_set_error(obx_error_invalid_operation);
  return nullptr;
}

// Default of all four check_format entries. Unlike the templates above, this and the functions
// below have fixed signatures, so each fits only slots of exactly its own type.
const obx_target* _obx_dummy_target(obx* aobx);
// This and the next function match get_reloc_upper_bound and canonicalize_reloc. They are not the
// defaults there, which are _obx_n1, so a vector that wants them has to name them.
int64_t _obx_norelocs_get_reloc_upper_bound(obx* aobx, obx_section* sec);
int64_t _obx_norelocs_canonicalize_reloc(obx* aobx, obx_section* sec, obx_reloc** relptr,
                                         obx_symbol** symbols);
// The four _obx_nocore functions are the defaults of the core file slots, so a vector names
// something else only if its format can describe a core file.
bool _obx_nocore_core_file_matches_executable_p(obx* core_obx, obx* exec_obx);
char* _obx_nocore_core_file_failing_command(obx* aobx);
int _obx_nocore_core_file_failing_signal(obx* aobx);
int _obx_nocore_core_file_pid(obx* aobx);
// Fits the find_line slot, whose default is obx_false. The same holds for the discriminator lookup
// below and its slot; a vector opts in to either by naming it.
bool _obx_generic_find_line(obx* aobx, obx_symbol** symbols, obx_symbol* symbol,
                            const char** filename, unsigned* line);
bool _obx_generic_find_nearest_line_discriminator(obx* aobx, obx_section* section,
                                                  obx_symbol** symbols, obx_vma offset,
                                                  const char** filename, const char** functionname,
                                                  unsigned* line, unsigned* discriminator);
// Takes the input pair first and the output pair second, as the init_private_section_data slot
// does. The default of that slot is obx_true, so this function runs only for vectors that name it.
bool _obx_generic_init_private_section_data(obx* iobx, obx_section* isec, obx* oobx,
                                            obx_section* osec, obx_link_info* link_info);

// The operation slots of a vector, listed once, in record order. Each entry
// gives the slot's name, result, parameters and the stub a vector holds there
// unless it names an operation of its own. SLOT is one operation,
// FORMAT_SLOT one per obx_format. The record, the count and the check that no
// slot is null are all made from this list, so a new slot is one line here.
//
// The byte-order operations follow the record's own byte-order fields;
// vectors of unknown order use the big-endian ones.
#define OBX_DATA_ORDER(big, little) (data_byte_order == OBX_LITTLE_ENDIAN ? little : big)
// Headers have an order separate from section data. A vector with little-endian data and
// big-endian headers gets obx_getl32 in data_get32 but obx_getb32 in header_get32. Both macros
// read fields of the record under construction, so they work only inside obx_target.
#define OBX_HEADER_ORDER(big, little) (header_byte_order == OBX_LITTLE_ENDIAN ? little : big)
// The 32-bit and 16-bit readers also answer in 64 bits, zero-extended types for the plain ones and
// signed types for the signed ones, so callers must pick the variant that matches the field.
// data_get64 has to stay the first entry, because the layout assertions below measure the slot
// block from it.
#define OBX_TARGET_BYTE_ORDER_SLOTS(SLOT)                                                          \
  SLOT(data_get64, uint64_t, (const void*), OBX_DATA_ORDER(obx_getb64, obx_getl64))               \
  SLOT(data_get_signed64, int64_t, (const void*),                                                 \
       OBX_DATA_ORDER(obx_getb_signed_64, obx_getl_signed_64))                                    \
  SLOT(data_put64, void, (uint64_t, void*), OBX_DATA_ORDER(obx_putb64, obx_putl64))               \
  SLOT(data_get32, uint64_t, (const void*), OBX_DATA_ORDER(obx_getb32, obx_getl32))               \
  SLOT(data_get_signed32, int64_t, (const void*),                                                 \
       OBX_DATA_ORDER(obx_getb_signed_32, obx_getl_signed_32))                                    \
  SLOT(data_put32, void, (uint64_t, void*), OBX_DATA_ORDER(obx_putb32, obx_putl32))               \
  SLOT(data_get16, uint64_t, (const void*), OBX_DATA_ORDER(obx_getb16, obx_getl16))               \
  SLOT(data_get_signed16, int64_t, (const void*),                                                 \
       OBX_DATA_ORDER(obx_getb_signed_16, obx_getl_signed_16))                                    \
  SLOT(data_put16, void, (uint64_t, void*), OBX_DATA_ORDER(obx_putb16, obx_putl16))               \
  SLOT(header_get64, uint64_t, (const void*), OBX_HEADER_ORDER(obx_getb64, obx_getl64))           \
  SLOT(header_get_signed64, int64_t, (const void*),                                               \
       OBX_HEADER_ORDER(obx_getb_signed_64, obx_getl_signed_64))                                  \
  SLOT(header_put64, void, (uint64_t, void*), OBX_HEADER_ORDER(obx_putb64, obx_putl64))           \
  SLOT(header_get32, uint64_t, (const void*), OBX_HEADER_ORDER(obx_getb32, obx_getl32))           \
  SLOT(header_get_signed32, int64_t, (const void*),                                               \
       OBX_HEADER_ORDER(obx_getb_signed_32, obx_getl_signed_32))                                  \
  SLOT(header_put32, void, (uint64_t, void*), OBX_HEADER_ORDER(obx_putb32, obx_putl32))           \
  SLOT(header_get16, uint64_t, (const void*), OBX_HEADER_ORDER(obx_getb16, obx_getl16))           \
  SLOT(header_get_signed16, int64_t, (const void*),                                               \
       OBX_HEADER_ORDER(obx_getb_signed_16, obx_getl_signed_16))                                  \
  SLOT(header_put16, void, (uint64_t, void*), OBX_HEADER_ORDER(obx_putb16, obx_putl16))

// Indexed by obx_format.
#define OBX_TARGET_FORMAT_SLOTS(FORMAT_SLOT)                                                       \
  FORMAT_SLOT(check_format, const obx_target*, (obx*), _obx_dummy_target)                          \
  FORMAT_SLOT(set_format, bool, (obx*), obx_false)                                                 \
  FORMAT_SLOT(write_contents, bool, (obx*), obx_false)

// A format with no data of its own has nothing to clean up, copy, merge or
// print: those slots succeed by default.
#define OBX_TARGET_FILE_SLOTS(SLOT)                                                                \
  SLOT(close_and_cleanup, bool, (obx*), obx_true)                                                  \
  SLOT(free_cached_info, bool, (obx*), obx_true)                                                   \
  SLOT(new_section_hook, bool, (obx*, obx_section*), obx_true)                                     \
  SLOT(get_section_contents, bool, (obx*, obx_section*, void*, file_ptr, obx_size_type),           \
       obx_false)                                                                                  \
  SLOT(get_section_contents_in_window, bool,                                                       \
       (obx*, obx_section*, obx_window*, file_ptr, obx_size_type), obx_false)                      \
                                                                                                   \
  SLOT(copy_private_file_data, bool, (obx*, obx*), obx_true)                                       \
  SLOT(merge_private_file_data, bool, (obx*, obx*), obx_true)                                      \
  SLOT(init_private_section_data, bool, (obx*, obx_section*, obx*, obx_section*, obx_link_info*),  \
       obx_true)                                                                                   \
  SLOT(copy_private_section_data, bool, (obx*, obx_section*, obx*, obx_section*), obx_true)        \
  SLOT(copy_private_symbol_data, bool, (obx*, obx_symbol*, obx*, obx_symbol*), obx_true)           \
  SLOT(copy_private_header_data, bool, (obx*, obx*), obx_true)                                     \
  SLOT(set_private_flags, bool, (obx*, uint32_t), obx_true)                                        \
  SLOT(print_private_file_data, bool, (obx*, void*), obx_true)                                     \
                                                                                                   \
  SLOT(core_file_failing_command, char*, (obx*), _obx_nocore_core_file_failing_command)            \
  SLOT(core_file_failing_signal, int, (obx*), _obx_nocore_core_file_failing_signal)                \
  SLOT(core_file_matches_executable_p, bool, (obx*, obx*),                                         \
       _obx_nocore_core_file_matches_executable_p)                                                 \
  SLOT(core_file_pid, int, (obx*), _obx_nocore_core_file_pid)

// Parameter lists are wrapped in parentheses so that the preprocessor takes each as one macro
// argument despite its commas. The struct keyword in front of stat is required: it names the type
// without its header and keeps it apart from the function of the same name.
#define OBX_TARGET_ARCHIVE_SLOTS(SLOT)                                                             \
  SLOT(slurp_armap, bool, (obx*), obx_false)                                                       \
  SLOT(slurp_extended_name_table, bool, (obx*), obx_false)                                         \
  SLOT(construct_extended_name_table, bool, (obx*, char**, obx_size_type*, const char**),          \
       obx_false)                                                                                  \
  SLOT(truncate_arname, void, (obx*, const char*, char*), obx_void)                                \
  SLOT(write_armap, bool, (obx*, uint32_t, struct orl*, uint32_t, int), obx_false)                 \
  SLOT(read_ar_hdr, void*, (obx*), obx_nullvoidptr)                                                \
  SLOT(write_ar_hdr, bool, (obx*, obx*), obx_false)                                                \
  SLOT(openr_next_archived_file, obx*, (obx*, obx*), obx_nullvoidptr)                              \
  SLOT(get_elt_at_index, obx*, (obx*, uint64_t), obx_nullvoidptr)                                  \
  SLOT(stat_arch_elt, int, (obx*, struct stat*), _obx_n1)                                          \
  SLOT(update_armap_timestamp, bool, (obx*), obx_false)

// The first two slots work as a pair: the upper bound sizes the pointer array that
// canonicalize_symtab then fills. By default both give -1 with an error. print_symbol and
// get_symbol_info are void, so their stubs cannot signal that nothing was done.
#define OBX_TARGET_SYMBOL_SLOTS(SLOT)                                                              \
  SLOT(get_symtab_upper_bound, int64_t, (obx*), _obx_n1)                                           \
  SLOT(canonicalize_symtab, int64_t, (obx*, obx_symbol**), _obx_n1)                                \
  SLOT(make_empty_symbol, obx_symbol*, (obx*), obx_nullvoidptr)                                    \
  SLOT(print_symbol, void, (obx*, void*, obx_symbol*, obx_print_symbol_type), obx_void)            \
  SLOT(get_symbol_info, void, (obx*, obx_symbol*, obx_symbol_info_record*), obx_void)              \
  SLOT(is_local_label_name, bool, (obx*, const char*), obx_false)                                  \
  SLOT(is_reserved_target_symbol, bool, (obx*, obx_symbol*), obx_false)                            \
  SLOT(get_lineno, void*, (obx*, obx_symbol*), obx_nullvoidptr)                                    \
  SLOT(find_nearest_line, bool,                                                                    \
       (obx*, obx_section*, obx_symbol**, obx_vma, const char**, const char**, unsigned*),         \
       obx_false)                                                                                  \
  SLOT(find_nearest_line_discriminator, bool,                                                      \
       (obx*, obx_section*, obx_symbol**, obx_vma, const char**, const char**, unsigned*,          \
        unsigned*),                                                                                \
       obx_false)                                                                                  \
  SLOT(find_line, bool, (obx*, obx_symbol**, obx_symbol*, const char**, unsigned*), obx_false)     \
  SLOT(find_inliner_info, bool, (obx*, const char**, const char**, unsigned*), obx_false)          \
  SLOT(make_debug_symbol, obx_symbol*, (obx*, void*, unsigned long), obx_nullvoidptr)              \
  SLOT(read_minisymbols, int64_t, (obx*, bool, void**, unsigned*), _obx_n1)                        \
  SLOT(minisymbol_to_symbol, obx_symbol*, (obx*, bool, const void*, obx_symbol*), obx_nullvoidptr)

// The lookups give null when the stub is in place, so a caller must test the howto before using
// it. set_arch_mach and set_section_contents fail by default, which means a format that can be
// written has to name its own.
#define OBX_TARGET_RELOC_SLOTS(SLOT)                                                               \
  SLOT(get_reloc_upper_bound, int64_t, (obx*, obx_section*), _obx_n1)                              \
  SLOT(canonicalize_reloc, int64_t, (obx*, obx_section*, obx_reloc**, obx_symbol**), _obx_n1)      \
  SLOT(reloc_type_lookup, const obx_howto*, (obx*, obx_reloc_code_real), obx_nullvoidptr)          \
  SLOT(reloc_name_lookup, const obx_howto*, (obx*, const char*), obx_nullvoidptr)                  \
                                                                                                   \
  SLOT(set_arch_mach, bool, (obx*, uint32_t, uint64_t), obx_false)                                 \
  SLOT(set_section_contents, bool, (obx*, obx_section*, const void*, file_ptr, obx_size_type),     \
       obx_false)

// Most defaults here fail with an error, but sizeof_headers, link_hash_table_free, link_just_syms
// and copy_link_hash_symbol_type do their nothing silently. A format that names
// link_hash_table_create should name the matching free as well, since the default free releases
// nothing.
#define OBX_TARGET_LINK_SLOTS(SLOT)                                                                \
  SLOT(sizeof_headers, int, (obx*, obx_link_info*), obx_0)                                         \
  SLOT(get_relocated_section_contents, uint8_t*,                                                   \
       (obx*, obx_link_info*, obx_link_order*, uint8_t*, bool, obx_symbol**), obx_nullvoidptr)     \
  SLOT(relax_section, bool, (obx*, obx_section*, obx_link_info*, bool*), obx_false)                \
  SLOT(link_hash_table_create, obx_link_hash_table*, (obx*), obx_nullvoidptr)                      \
  SLOT(link_hash_table_free, void, (obx_link_hash_table*), obx_void)                               \
  SLOT(link_add_symbols, bool, (obx*, obx_link_info*), obx_false)                                  \
  SLOT(link_just_syms, void, (obx_section*, obx_link_info*), obx_void)                             \
  SLOT(copy_link_hash_symbol_type, void, (obx*, obx_link_hash_symbol*, obx_link_hash_symbol*),     \
       obx_void)                                                                                   \
  SLOT(final_link, bool, (obx*, obx_link_info*), obx_false)                                        \
  SLOT(link_split_section, bool, (obx*, obx_section*), obx_false)                                  \
  SLOT(gc_sections, bool, (obx*, obx_link_info*), obx_false)                                       \
  SLOT(lookup_section_flags, bool, (obx_link_info*, obx_flag_info*, obx_section*), obx_false)      \
  SLOT(merge_sections, bool, (obx*, obx_link_info*), obx_false)                                    \
  SLOT(is_group_section, bool, (obx*, const obx_section*), obx_false)                              \
  SLOT(discard_group, bool, (obx*, obx_section*), obx_false)                                       \
  SLOT(section_already_linked, bool, (obx*, obx_section*, obx_link_info*), obx_false)              \
  SLOT(define_common_symbol, bool, (obx*, obx_link_info*, obx_link_hash_symbol*), obx_false)       \
                                                                                                   \
  SLOT(get_dynamic_symtab_upper_bound, int64_t, (obx*), _obx_n1)                                   \
  SLOT(canonicalize_dynamic_symtab, int64_t, (obx*, obx_symbol**), _obx_n1)                        \
  SLOT(get_synthetic_symtab, int64_t,                                                              \
       (obx*, int64_t, obx_symbol**, int64_t, obx_symbol**, obx_symbol**), _obx_n1)                \
  SLOT(get_dynamic_reloc_upper_bound, int64_t, (obx*), _obx_n1)                                    \
  SLOT(canonicalize_dynamic_reloc, int64_t, (obx*, obx_reloc**, obx_symbol**), _obx_n1)

// The order of the groups is the order of the fields in obx_target. Designated initialisers in C++
// must follow that order, so moving a slot or a group means reordering the vectors that name it.
// Any change here also shifts later fields, so code built against the old layout must be rebuilt.
#define OBX_TARGET_SLOTS(SLOT, FORMAT_SLOT) \
  OBX_TARGET_BYTE_ORDER_SLOTS(SLOT)         \
  OBX_TARGET_FORMAT_SLOTS(FORMAT_SLOT)      \
  OBX_TARGET_FILE_SLOTS(SLOT)               \
  OBX_TARGET_ARCHIVE_SLOTS(SLOT)            \
  OBX_TARGET_SYMBOL_SLOTS(SLOT)             \
  OBX_TARGET_RELOC_SLOTS(SLOT)              \
  OBX_TARGET_LINK_SLOTS(SLOT)

// The record declares each per-format slot with exactly four stubs written out. If obx_format grew
// to five, the fifth entry would be null without a compiler complaint; this assertion stops the
// build instead.
static_assert(OBX_FORMAT_END == 4, "a per-format slot has four entries");

// A vector is a designated initialiser that names its identity and the slots
// where it differs from the stubs above; obx_target{} is the vector of stubs.
// Identity fields left out read as zero.
struct obx_target {
  // The identity takes 32 bytes when pointers have eight: 8 for the name, five 4-byte fields and
  // four single bytes, with no padding. A new identity field breaks the layout assertion below
  // unless the number there is changed with it.
  const char* name = nullptr;
  obx_flavour flavour = obx_target_unknown_flavour;
  // Both byte orders must be declared before the slots. Members are initialised in declaration
  // order, and the accessor defaults read these two fields, so a vector that sets only its byte
  // order gets matching accessors without naming any of them.
  obx_endian data_byte_order = OBX_BIG_ENDIAN;
  obx_endian header_byte_order = OBX_BIG_ENDIAN;
  uint32_t object_flags = 0;
  uint32_t section_flags = 0;
  char symbol_leading_char = 0;
  char archive_pad_char = 0;
  uint8_t archive_name_max = 0;
  uint8_t match_priority = 0;

// For data_get64 this gives a function pointer taking const void* and returning uint64_t,
// initialised to obx_getl64 when data_byte_order is little and to obx_getb64 otherwise. The
// initialiser applies only if the vector does not name the slot.
#define OBX_DECLARE_SLOT(name, result, params, stub) result(*name) params = stub;
// A vector that names a per-format slot replaces the whole array, not single entries. Listing two
// operations for set_format leaves entries 2 and 3 null instead of obx_false, so all four must be
// given.
#define OBX_DECLARE_FORMAT_SLOT(name, result, params, stub) \
  result(*name[OBX_FORMAT_END]) params = {stub, stub, stub, stub};
  // Expands to one member per plain slot and one array of four per format slot. Being plain public
  // members with defaults, they keep the struct an aggregate, which designated initialisers need;
  // adding a constructor would break the vectors.
  OBX_TARGET_SLOTS(OBX_DECLARE_SLOT, OBX_DECLARE_FORMAT_SLOT)
#undef OBX_DECLARE_SLOT
#undef OBX_DECLARE_FORMAT_SLOT

  const obx_target* alternative_target = nullptr;
  // Untyped, so only code that knows what its own vector stores here can cast it back. This
  // pointer and alternative_target may be null; obx_target_slots_filled does not look at them.
  const void* backend_data = nullptr;
};

// The arguments are ignored and each entry turns into "+1", or "+OBX_FORMAT_END" for a per-format
// slot, appended to the leading 0 below. The 89 plain slots and 3 per-format slots of four entries
// give 89 + 12 = 101.
#define OBX_COUNT_SLOT(...) +1
#define OBX_COUNT_FORMAT_SLOT(...) +OBX_FORMAT_END
constexpr size_t obx_target_slot_count = 0 OBX_TARGET_SLOTS(OBX_COUNT_SLOT, OBX_COUNT_FORMAT_SLOT);
#undef OBX_COUNT_SLOT
#undef OBX_COUNT_FORMAT_SLOT
// Adding a plain slot raises this number by one and a per-format slot by four. The literal makes a
// slot added or dropped by accident fail the build, so change it only along with an intended
// change to the list.
static_assert(obx_target_slot_count == 101, "a target vector has exactly 101 operation slots");
// Nothing but operation slots between the identity and the two trailing
// pointers.
static_assert(offsetof(obx_target, alternative_target) - offsetof(obx_target, data_get64) ==
                  obx_target_slot_count * sizeof(void*),
              "the operation slots are one block of pointers");
// With 8-byte pointers the slots start at 32 and the record is 32 + 103 * 8 = 856 bytes. With
// 4-byte pointers the identity would shrink to 28 bytes, so this header compiles only for 64-bit
// targets.
static_assert(offsetof(obx_target, data_get64) == 32 &&
                  sizeof(obx_target) == 32 + (obx_target_slot_count + 2) * sizeof(void*),
              "a target vector is its identity, its slots and two pointers");

// Whether every operation slot holds an operation; vectors assert it where
// they are defined.
constexpr bool obx_target_slots_filled(const obx_target& target) {
// Inside the macro, name is the parameter, so target.name becomes target.data_get64 and so on, one
// test per slot. The remaining arguments are not needed and are swallowed by the ellipsis.
#define OBX_SLOT_FILLED(name, ...) \
  if (target.name == nullptr) return false;
// Tests the four entries one by one, which catches a vector that gave a per-format slot too short
// a list.
#define OBX_FORMAT_SLOT_FILLED(name, ...) \
  for (auto* operation : target.name)     \
    if (operation == nullptr) return false;
  // The function is constexpr so that a vector can check itself in a static_assert. A slot
  // explicitly set to null then becomes a build error and not a crash at the first call.
  OBX_TARGET_SLOTS(OBX_SLOT_FILLED, OBX_FORMAT_SLOT_FILLED)
#undef OBX_SLOT_FILLED
#undef OBX_FORMAT_SLOT_FILLED
  return true;
}
// Covers the defaults only. It says nothing about a vector that overrides slots, which is why each
// one needs an assertion of its own.
static_assert(obx_target_slots_filled(obx_target{}), "the vector of stubs fills every slot");

// Every vector of the library. The first twelve are registered, in this
// order, in _obx_target_vector; the FreeBSD and VxWorks ones are in no list.
extern const obx_target obx_elf32_amigaos_vec;
// A const object at namespace scope has internal linkage in C++ unless declared extern first. The
// file that defines a vector should therefore include this header, or the definition stays private
// to it and the link fails.
extern const obx_target obx_elf32_powerpc_vec;
extern const obx_target obx_elf32_powerpcle_vec;
extern const obx_target obx_elf32_little_generic_vec;
extern const obx_target obx_elf32_big_generic_vec;
extern const obx_target plugin_vec;
extern const obx_target srec_vec;
extern const obx_target symbolsrec_vec;
extern const obx_target verilog_vec;
extern const obx_target tekhex_vec;
extern const obx_target binary_vec;
extern const obx_target ihex_vec;
extern const obx_target obx_elf32_powerpc_freebsd_vec;
extern const obx_target obx_elf32_powerpc_vxworks_vec;

// Target selection.
// The registered list counts its terminating null pointer.
constexpr size_t _obx_target_vector_entries = 13;
// Twelve vectors at indexes 0 to 11 and the null at index 12, so the list can be walked up to the
// null or by count. Registering another vector means raising the constant too; too many
// initialisers for the array are a compile error.
extern const obx_target* const _obx_target_vector[_obx_target_vector_entries];
// The pointer itself is not const, so it can be switched to another list at run time, while the
// entries and the vectors behind it stay read-only through it.
extern const obx_target* const* obx_target_vector;
// The bound is not part of this declaration, so sizeof cannot be used on the array from other
// files.
extern const obx_target* const _obx_associated_vector[];
// Here the two entries can be reassigned, although the vectors they point to cannot be changed.
extern const obx_target* obx_default_vector[2];
extern const obx_target* const* obx_associated_vector;

const obx_target* find_target(const char* name);
const obx_target* obx_find_target(const char* target_name, obx* aobx);
bool obx_set_default_target(const char* name);
const char** obx_target_list();
const obx_target* obx_search_for_target(int (*search_func)(const obx_target*, void*),
                                        void* data);
const obx_target* obx_get_target_info(const char* target_name, obx* aobx, bool* is_bigendian,
                                      int* underscoring, const char** def_target_arch);
bool _obx_find_arch_match(const char* tname, const char** arch, const char** def_target_arch);

// A row only points at its vector, so several triplets can share one.
struct obx_target_match_row {
  const char* triplet;
  const obx_target* vector;
};
extern const obx_target_match_row obx_target_match[];
