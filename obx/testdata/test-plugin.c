/* A plug-in for the plug-in target's tests, built by them as a shared
 * object in several variants:
 *
 *   default                   claims files as described below
 *   TEST_PLUGIN_NO_ONLOAD     exports no "onload"
 *   TEST_PLUGIN_ONLOAD_FAILS  registers a hook, then reports failure
 *   TEST_PLUGIN_NO_HOOK       succeeds without registering a hook
 *
 * TEST_PLUGIN_NAME names the variant in the message it sends when loaded.
 *
 * Every file offered is reported in one message line and the file
 * position is moved to the end, which the library must undo. The first
 * line of a file decides what happens:
 *
 *   "PLUGOBJ"   claim it; each further line "<kind> <name>" is a symbol
 *   "PLUGPEEK"  report the symbols as above, but do not claim the file
 *   "PLUGWILD"  claim it, reporting a symbol for a handle of no file
 *   anything else: not claimed */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "obx/formats/plugin-api.h"

#ifndef TEST_PLUGIN_NAME
#define TEST_PLUGIN_NAME "test"
#endif

static obx_plugin_message_fn message;
static obx_plugin_add_symbols_fn add_symbols;

/* Symbol records and names live here for the life of the process, as the
 * library requires. */
static struct obx_plugin_symbol symbols[256];
static size_t symbols_used;
static char names[8192];
static size_t names_used;

static size_t read_head(const struct obx_plugin_input_file* file, char* buf, size_t max) {
  size_t want = file->filesize < 0 ? 0 : (size_t)file->filesize;
  if (want > max) want = max;
  size_t got = 0;
  while (got < want) {
    ssize_t n = pread(file->fd, buf + got, want - got, (off_t)(file->offset + (int64_t)got));
    if (n <= 0) break;
    got += (size_t)n;
  }
  return got;
}

/* Parses the "<kind> <name>" lines after the first one into the pools;
 * gives the number of records added, starting at *first. */
static int parse_symbols(char* text, struct obx_plugin_symbol** first) {
  *first = &symbols[symbols_used];
  int count = 0;
  char* line = strchr(text, '\n');
  while (line != NULL && line[1] != '\0' && symbols_used < sizeof symbols / sizeof symbols[0]) {
    line++;
    char* end = strchr(line, '\n');
    if (end != NULL) *end = '\0';
    char* name = NULL;
    long kind = strtol(line, &name, 10);
    while (*name == ' ') name++;
    size_t len = strlen(name);
    if (names_used + len + 1 > sizeof names) break;
    memcpy(names + names_used, name, len + 1);
    struct obx_plugin_symbol* sym = &symbols[symbols_used++];
    memset(sym, 0, sizeof *sym);
    sym->name = names + names_used;
    sym->kind = (int32_t)kind;
    names_used += len + 1;
    count++;
    line = end;
  }
  return count;
}

__attribute__((unused)) static int claim_file(const struct obx_plugin_input_file* file,
                                              int* claimed) {
  off_t at = lseek(file->fd, 0, SEEK_CUR);
  message(0, "offered %s fd %d offset %lld size %lld at %lld", file->name, file->fd,
          (long long)file->offset, (long long)file->filesize, (long long)at);
  char buf[4096];
  size_t got = read_head(file, buf, sizeof buf - 1);
  buf[got] = '\0';
  lseek(file->fd, 0, SEEK_END);

  struct obx_plugin_symbol* first;
  if (strncmp(buf, "PLUGOBJ\n", 8) == 0) {
    int count = parse_symbols(buf, &first);
    add_symbols(file->handle, count, first);
    *claimed = 1;
  } else if (strncmp(buf, "PLUGPEEK\n", 9) == 0) {
    int count = parse_symbols(buf, &first);
    message(0, "peeked: add_symbols gave %d", add_symbols(file->handle, count, first));
  } else if (strncmp(buf, "PLUGWILD\n", 9) == 0) {
    int count = parse_symbols(buf, &first);
    message(0, "wild: add_symbols gave %d", add_symbols(buf, count, first));
    *claimed = 1;
  }
  return 0;
}

#ifdef TEST_PLUGIN_ONLOAD_FAILS
static int stale_hook(const struct obx_plugin_input_file* file, int* claimed) {
  message(0, "stale hook called for %s", file->name);
  *claimed = 1;
  return 0;
}
#endif

#ifdef TEST_PLUGIN_NO_ONLOAD
int not_onload(struct obx_plugin_transfer* transfer)
#else
int onload(struct obx_plugin_transfer* transfer)
#endif
{
  obx_plugin_register_claim_file_fn register_claim_file = NULL;
  for (; transfer->tag != OBX_PLUGIN_TAG_END; transfer++) {
    switch (transfer->tag) {
      case OBX_PLUGIN_TAG_MESSAGE:
        message = transfer->u.message;
        break;
      case OBX_PLUGIN_TAG_REGISTER_CLAIM_FILE:
        register_claim_file = transfer->u.register_claim_file;
        break;
      case OBX_PLUGIN_TAG_ADD_SYMBOLS:
        add_symbols = transfer->u.add_symbols;
        break;
    }
  }
  if (message == NULL || register_claim_file == NULL || add_symbols == NULL) return 1;
  message(0, "loaded %s", TEST_PLUGIN_NAME);
#if defined TEST_PLUGIN_ONLOAD_FAILS
  register_claim_file(stale_hook);
  return 1;
#elif defined TEST_PLUGIN_NO_HOOK
  return 0;
#else
  register_claim_file(claim_file);
  return 0;
#endif
}
