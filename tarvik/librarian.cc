// The commands of librarian scripts.
//
// OPEN or CREATE starts an output archive on a working copy, a unique
// temporary file beside the archive; every later command edits that
// archive's member list in memory, and only SAVE writes it and puts it in
// place of the real archive, the same way a command-line update does.
// A failed command ends the run with status 9, unless a person is typing
// the script at a terminal and can simply try again.
#include "tarvik/librarian.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/archive/archive.h"
#include "obx/core/format.h"
#include "tarvik/cli-support.h"
#include "tarvik/tolvi.h"


static obx* oobx = nullptr;
static const char* real_name = nullptr;
static FILE* outfile = nullptr;
// The working copy of oobx.
static char* temp_name = nullptr;

void maybequit() {
  if (!interactive) xexit(9);
}

// A working copy that was never saved is of no use to anyone.
static void discard_working_copy() {
  if (oobx != nullptr) obx_close_all_done(oobx);
  oobx = nullptr;
  if (temp_name != nullptr) unlink_if_ordinary(temp_name);
  note_pending_file(pending_working_copy, nullptr);
  free(temp_name);
  temp_name = nullptr;
}

// Script messages go to standard error in the order of the listings
// around them.
static void complain(const char* format, const char* name = nullptr) {
  fflush(stdout);
  fprintf(stderr, format, program_name, name);
}

static bool no_output_archive(const char* message) {
  if (oobx != nullptr) return false;
  complain(message);
  maybequit();
  return true;
}

void mri_emul() {
  interactive = isatty(fileno(stdin)) != 0;
  xatexit(discard_working_copy);
  yyparse();
}

// Gives up a working copy that could not be set up.
static void abandon_open(obx* out, char* tname) {
  obx_close_all_done(out);
  unlink_if_ordinary(tname);
  free(tname);
  maybequit();
}

// An archive opened before stays open until the new one is set up, so a
// mistyped name does not cost the user the work in progress.
void tolvi_open(const char* name, bool create) {
  char* tname = make_tempname(name);
  obx* out = tname != nullptr ? obx_openw(tname, nullptr) : nullptr;
  if (out == nullptr) {
    complain(_("%s: Can't open output archive %s\n"), tname != nullptr ? tname : name);
    if (tname != nullptr) unlink_if_ordinary(tname);
    free(tname);
    maybequit();
    return;
  }

  if (!create) {
    obx* iobx = obx_openr(name, nullptr);
    if (iobx == nullptr) {
      complain(_("%s: Can't open input archive %s\n"), name);
      abandon_open(out, tname);
      return;
    }
    if (!obx_check_format(iobx, OBX_FORMAT_ARCHIVE)) {
      complain(_("%s: file %s is not an archive\n"), name);
      obx_close(iobx);
      abandon_open(out, tname);
      return;
    }

    hold_descriptor(iobx);
    obx** ptr = &out->first_member;
    for (obx* element = obx_openr_next_archived_file(iobx, nullptr); element != nullptr;
         element = obx_openr_next_archived_file(iobx, element)) {
      hold_descriptor(element);
      *ptr = element;
      ptr = &element->next_member;
    }
    *ptr = nullptr;
    // A damaged archive would lose its later members on SAVE.
    if (obx_get_error() != obx_error_no_more_archived_files) {
      obx_nonfatal(name);
      out->first_member = nullptr;
      abandon_open(out, tname);
      return;
    }
  }

  discard_working_copy();
  real_name = name;
  obx_set_format(out, OBX_FORMAT_ARCHIVE);
  out->has_index = 1;
  out->thin_archive = 0;
  oobx = out;
  temp_name = tname;
  note_pending_file(pending_working_copy, tname);
}

void tolvi_save() {
  if (no_output_archive(_("%s: no open output archive\n"))) return;

  obx* out = oobx;
  oobx = nullptr;
  if (!obx_close(out)) {
    obx_nonfatal(temp_name);
    obx_close_all_done(out);
    unlink_if_ordinary(temp_name);
  } else {
    smart_rename(temp_name, real_name, false);
  }
  note_pending_file(pending_working_copy, nullptr);
  free(temp_name);
  temp_name = nullptr;
}

void tolvi_end() { discard_working_copy(); }

void tolvi_clear() {
  if (oobx != nullptr) oobx->first_member = nullptr;
}

static obx* open_module(const char* name) {
  obx* aobx = obx_openr(name, nullptr);
  if (aobx == nullptr) {
    complain(_("%s: can't open file %s\n"), name);
    maybequit();
    return nullptr;
  }
  hold_descriptor(aobx);
  return aobx;
}

void tolvi_addmod(mri_name_list* modules) {
  if (no_output_archive(_("%s: no open output archive\n"))) return;
  for (; modules != nullptr; modules = modules->next) {
    obx* aobx = open_module(modules->name);
    if (aobx == nullptr) continue;
    aobx->next_member = oobx->first_member;
    oobx->first_member = aobx;
  }
}

void tolvi_delete(mri_name_list* modules) {
  if (no_output_archive(_("%s: no open output archive\n"))) return;
  for (; modules != nullptr; modules = modules->next) {
    bool found = false;
    for (obx** prev = &oobx->first_member; *prev != nullptr;) {
      if ((*prev)->filename != nullptr && filename_cmp(modules->name, (*prev)->filename) == 0) {
        found = true;
        *prev = (*prev)->next_member;
      } else {
        prev = &(*prev)->next_member;
      }
    }
    if (!found) {
      complain(_("%s: can't find module file %s\n"), modules->name);
      maybequit();
    }
  }
}

void tolvi_replace(mri_name_list* modules) {
  if (no_output_archive(_("%s: no open output archive\n"))) return;
  for (; modules != nullptr; modules = modules->next) {
    bool found = false;
    obx** after = &oobx->first_member;
    for (; *after != nullptr; after = &(*after)->next_member) {
      obx* member = *after;
      if (member->filename == nullptr || filename_cmp(modules->name, member->filename) != 0)
        continue;
      found = true;
      obx* aobx = open_module(modules->name);
      if (aobx == nullptr) continue;
      aobx->next_member = member->next_member;
      *after = aobx;
    }
    if (!found) {
      complain(_("%s: can't find module file %s\n"), modules->name);
      obx* aobx = open_module(modules->name);
      if (aobx == nullptr) continue;
      aobx->next_member = nullptr;
      *after = aobx;
    }
  }
}

void tolvi_extract(mri_name_list* modules) {
  if (no_output_archive(_("%s: no open archive\n"))) return;
  for (; modules != nullptr; modules = modules->next) {
    obx* member = oobx->first_member;
    while (member != nullptr &&
           (member->filename == nullptr || filename_cmp(modules->name, member->filename) != 0))
      member = member->next_member;
    if (member == nullptr)
      complain(_("%s: can't find module file %s\n"), modules->name);
    else
      extract_file(member);
  }
}

void tolvi_list() {
  if (no_output_archive(_("%s: no open output archive\n"))) return;
  verbose = true;
  printf(_("Current open archive is %s\n"), oobx->filename);
  for (obx* member = oobx->first_member; member != nullptr; member = member->next_member)
    print_arelt_descr(stdout, member, verbose);
}

void map_over_list(obx* arch, void (*function)(obx*, obx*), mri_name_list* modules) {
  if (modules == nullptr) {
    for (obx* head = arch->next_member; head != nullptr;) {
      obx* next = head->next_member;
      function(head, nullptr);
      head = next;
    }
    return;
  }

  for (; modules != nullptr; modules = modules->next) {
    bool found = false;
    obx* prev = arch;
    for (obx* head = arch->next_member; head != nullptr;) {
      // The function may move the member to another list; its successor in
      // this one is taken first.
      obx* next = head->next_member;
      if (head->filename != nullptr && filename_cmp(modules->name, head->filename) == 0) {
        found = true;
        function(head, prev);
      }
      if (prev->next_member == head) prev = head;
      head = next;
    }
    if (!found) {
      fflush(stdout);
      fprintf(stderr, _("No entry %s in archive.\n"), modules->name);
    }
  }
}

void tolvi_addlib_doer(obx* aobx, obx* prev) {
  if (prev != nullptr) prev->next_member = aobx->next_member;
  aobx->next_member = oobx->first_member;
  oobx->first_member = aobx;
}

void tolvi_addlib(const char* name, mri_name_list* modules) {
  if (no_output_archive(_("%s: no output archive specified yet\n"))) return;
  obx* arch = open_inarch(name, nullptr);
  if (arch != nullptr) map_over_list(arch, tolvi_addlib_doer, modules);
}

void tolvi_directory_doer(obx* aobx, obx*) { print_arelt_descr(outfile, aobx, verbose); }

void tolvi_directory(const char* name, mri_name_list* modules, const char* output_name) {
  obx* arch = open_inarch(name, nullptr);
  if (arch == nullptr) return;

  outfile = stdout;
  if (output_name != nullptr) {
    outfile = fopen(output_name, "w");
    if (outfile == nullptr) {
      outfile = stdout;
      fflush(stdout);
      fprintf(stderr, _("Can't open file %s\n"), output_name);
      output_name = nullptr;
    }
  }
  map_over_list(arch, tolvi_directory_doer, modules);
  obx_close(arch);
  if (output_name != nullptr) fclose(outfile);
  outfile = nullptr;
}
