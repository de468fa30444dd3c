// Archives: the "!<arch>\n" container of members, its symbol index and its
// long-name table, read by the archive reader and written by the archive
// writer.
//
// An archive is a descriptor of format archive; each member is a descriptor
// contained in it, whose reads come from the archive's host file and stop at
// the member's end. Every number in a member header is ASCII text, so the
// header is a record of character fields (ar_hdr) and both directions go
// through the same field layout.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "obx/obx.h"


// The raw 60-byte member header.
struct ar_hdr {
  char ar_name[16];
  char ar_date[12];
  char ar_uid[6];
  char ar_gid[6];
  char ar_mode[8];
  char ar_size[10];
  char ar_fmag[2];
};
static_assert(sizeof(ar_hdr) == 60, "an archive member header is 60 bytes");

inline constexpr char ARMAG[] = "!<arch>\n";
inline constexpr char ARMAGB[] = "!<bout>\n";
inline constexpr char ARMAGT[] = "!<thin>\n";
inline constexpr size_t SARMAG = 8;
inline constexpr char ARFMAG[] = "`\n";

// One symbol of an index being written. The target vector's write_armap
// slot takes it under its short name.
struct orl {
  char** name;  // a cell holding the name, copied into the archive's arena
  obx* member;
  int64_t name_index;  // offset of the name in the index's string area
};
using obx_armap_entry = orl;

// Reading.
const obx_target* obx_generic_archive_p(obx* aobx);
obx* obx_openr_next_archived_file(obx* archive, obx* previous);
obx* obx_generic_openr_next_archived_file(obx* archive, obx* previous);
obx* _obx_get_elt_at_filepos(obx* archive, file_ptr filepos);
obx* _obx_generic_get_elt_at_index(obx* archive, uint64_t index);
// The index number of the entry after `previous` (-1: the first) with the
// entry in *entry, or -1 at the end; -1 with code 5 without an index.
int64_t obx_get_next_mapent(obx* archive, int64_t previous, obx_archive_symbol** entry);
int obx_generic_stat_arch_elt(obx* member, struct stat* buf);
bool obx_slurp_armap(obx* aobx);
bool obx_slurp_bsd_armap_f2(obx* aobx);
bool obx_elf64_archive_slurp_armap(obx* aobx);
bool _obx_slurp_extended_name_table(obx* aobx);
void* _obx_generic_read_ar_hdr(obx* aobx);
void* _obx_generic_read_ar_hdr_mag(obx* aobx, const char* mag);
obx* _obx_create_empty_archive_element_shell(obx* archive);
// Frees what an archive that was read holds outside its arena (the member
// cache); the member descriptors themselves stay with whoever opened them.
// Safe on any descriptor and safe to call twice.

// Writing.
bool _obx_generic_mkarchive(obx* aobx);
bool obx_set_archive_head(obx* output, obx* new_head);
bool _obx_write_archive_contents(obx* arch);
obx_archive_member_data* obx_ar_hdr_from_filesystem(obx* aobx, const char* filename, obx* member);
bool _obx_construct_extended_name_table(obx* aobx, bool trailing_slash, char** tabloc,
                                        obx_size_type* tablen);
bool _obx_archive_coff_construct_extended_name_table(obx* aobx, char** tabloc,
                                                     obx_size_type* tablen, const char** name);
bool _obx_archive_bsd_construct_extended_name_table(obx* aobx, char** tabloc, obx_size_type* tablen,
                                                    const char** name);
bool _obx_archive_bsd44_construct_extended_name_table(obx* aobx, char** tabloc,
                                                      obx_size_type* tablen, const char** name);
void obx_dont_truncate_arname(obx* aobx, const char* pathname, char* arhdr);
void obx_bsd_truncate_arname(obx* aobx, const char* pathname, char* arhdr);
void obx_oxel_truncate_arname(obx* aobx, const char* pathname, char* arhdr);
bool _obx_generic_write_ar_hdr(obx* archive, obx* member);
bool _obx_bsd44_write_ar_hdr(obx* archive, obx* member);
bool _obx_compute_and_write_armap(obx* arch, uint32_t elength);
// Takes, while its file is open, what writing `member` into an archive will
// need: its status, with `index` the names the index lists of it, with
// `data` its bytes when small (its prefetch record, obx.h). A caller that has
// just opened the file spares the writer opening it again. False, with
// nothing kept, for a member that is no file of its own or whose file
// cannot be read now.
bool obx_archive_prefetch_member(obx* member, bool index, bool data);
// Files about to become members, read on helper threads ahead of the
// caller (read-ahead.cc). obx_archive_read_ahead starts with the list, in
// the order the caller will open them; obx_archive_openr_read_ahead gives,
// for one of them (the same pointer as in the list), a descriptor as
// obx_openr would, reading what a helper took, or null when no helper took
// the file whole, or none is done with it and the caller would rather not
// wait: the caller then opens it itself. Files of the list not asked for
// are passed over. obx_archive_end_read_ahead stops the helpers.
void obx_archive_read_ahead(char* const* files, size_t count);
obx* obx_archive_openr_read_ahead(const char* filename, const char* target, bool wait);
void obx_archive_end_read_ahead();
bool obx_archive_is_read_ahead(const obx* aobx);
// Turns a read-ahead descriptor into a file of the open-file cache that is
// not open now; gives the file's bytes, which the caller must free.
char* obx_archive_end_read_ahead_file(obx* aobx);
bool coff_write_armap(obx* arch, uint32_t elength, orl* map, uint32_t symbol_count, int stridx);
bool bsd_write_armap(obx* arch, uint32_t elength, orl* map, uint32_t symbol_count, int stridx);
bool obx_elf64_archive_write_armap(obx* arch, uint32_t elength, orl* map, uint32_t symbol_count,
                                   int stridx);
bool _obx_archive_bsd_update_armap_timestamp(obx* arch);
// Field writers: the text of the value, cut to the field's width, then
// blanks to its end. A size that needs more than the width is an error
// (code 18) rather than cut.
void _obx_ar_spacepad(char* p, size_t n, const char* fmt, long val);
bool _obx_ar_sizepad(char* p, size_t n, obx_size_type size);
