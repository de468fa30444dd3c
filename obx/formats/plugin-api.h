/* The interface between the object-file library and a plug-in.
 *
 * A plug-in is a shared object that lets the library recognise files no
 * built-in format understands and learn their symbols. It exports one
 * function, "onload", which the library calls once with a transfer vector:
 * a list of tagged entries, ended by OBX_PLUGIN_TAG_END, that hand the
 * plug-in the library's callbacks. During "onload" the plug-in must
 * register a claim-file hook; the library then offers it every file it
 * tries to recognise, and the hook, when it takes a file, reports the
 * file's symbols with the add-symbols callback.
 *
 * The records cross a shared-object boundary, so their layouts are pinned
 * below for the 64-bit host. This header is plain C so that plug-ins
 * written in C can use it. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define OBX_PLUGIN_STATIC_ASSERT static_assert
extern "C" {
#else
#define OBX_PLUGIN_STATIC_ASSERT _Static_assert
#endif

/* Tags of the transfer vector's entries. */
enum obx_plugin_tag {
  OBX_PLUGIN_TAG_END = 0,
  OBX_PLUGIN_TAG_REGISTER_CLAIM_FILE = 5,
  OBX_PLUGIN_TAG_ADD_SYMBOLS = 8,
  OBX_PLUGIN_TAG_MESSAGE = 11
};

/* Definition kinds of a plug-in symbol. */
enum obx_plugin_symbol_kind {
  OBX_PLUGIN_DEF = 0,
  OBX_PLUGIN_WEAKDEF = 1,
  OBX_PLUGIN_UNDEF = 2,
  OBX_PLUGIN_WEAKUNDEF = 3,
  OBX_PLUGIN_COMMON = 4
};

/* One file offered to the claim-file hook. A member of an archive is
 * presented as its bytes inside the archive's host file. */
struct obx_plugin_input_file {
  const char* name;
  int32_t fd;
  int64_t offset; /* where the file's bytes start in fd */
  int64_t filesize;
  void* handle; /* give this back to the add-symbols callback */
};

/* One symbol reported by a plug-in. The library reads only the name and
 * the kind; the other fields are the plug-in's own. The array must stay
 * valid for as long as the library may use the file it describes: the
 * library refers to it without copying. */
struct obx_plugin_symbol {
  const char* name;
  const void* reserved_0;
  int32_t kind; /* enum obx_plugin_symbol_kind */
  int32_t reserved_1;
  uint8_t reserved_2[24];
};

/* Sets *claimed to non-zero when the hook takes the file. The hook may
 * move fd's position; the library puts it back. Its result is not used. */
typedef int (*obx_plugin_claim_file_fn)(const struct obx_plugin_input_file* file, int* claimed);

/* Writes a line of text for the user; the level is not used. */
typedef int (*obx_plugin_message_fn)(int level, const char* format, ...);
typedef int (*obx_plugin_register_claim_file_fn)(obx_plugin_claim_file_fn hook);
/* handle: the input file record's handle of the file being claimed. */
typedef int (*obx_plugin_add_symbols_fn)(void* handle, int count,
                                         const struct obx_plugin_symbol* symbols);

struct obx_plugin_transfer {
  int32_t tag; /* enum obx_plugin_tag */
  union {
    uint64_t value;
    obx_plugin_message_fn message;
    obx_plugin_register_claim_file_fn register_claim_file;
    obx_plugin_add_symbols_fn add_symbols;
  } u;
};

/* The plug-in's entry point, exported under the name "onload"; 0 means
 * success. The transfer vector stays valid after the call. */
typedef int (*obx_plugin_onload_fn)(struct obx_plugin_transfer* transfer);

OBX_PLUGIN_STATIC_ASSERT(sizeof(struct obx_plugin_transfer) == 16, "transfer entries are 16 bytes");
OBX_PLUGIN_STATIC_ASSERT(__builtin_offsetof(struct obx_plugin_transfer, u) == 8,
                         "a transfer entry's value is at offset 8");
OBX_PLUGIN_STATIC_ASSERT(sizeof(struct obx_plugin_symbol) == 48, "symbol records are 48 bytes");
OBX_PLUGIN_STATIC_ASSERT(__builtin_offsetof(struct obx_plugin_symbol, kind) == 16,
                         "a symbol's kind is at offset 16");
OBX_PLUGIN_STATIC_ASSERT(__builtin_offsetof(struct obx_plugin_input_file, offset) == 16 &&
                             __builtin_offsetof(struct obx_plugin_input_file, handle) == 32,
                         "input file record layout");

#ifdef __cplusplus
}

/* The program side, called by the archiver. Only a program that names
 * itself can find the plug-in directory; one that names a plug-in loads
 * that file and nothing else. */
void obx_plugin_set_program_name(const char* name);
void obx_plugin_set_plugin(const char* path);
#endif

#undef OBX_PLUGIN_STATIC_ASSERT
