// Symbol versions and exported symbols of an ELF link.
//
// A versioned name is the symbol's name, then "@" and a hidden (non-default)
// version, or "@@" and the default version. A definition under its default
// version must also answer to the plain name and to the single-"@" name;
// both enter the table as indirect symbols leading to it while the inputs
// are added. The client's version script is a list of nodes whose global
// and local patterns give every other symbol its version, or make it
// local. Once all inputs are in, three walks over the link symbols put the
// exported symbols into .dynsym, collect the versions the output needs from
// each shared object, and give each regular definition its version node.
#pragma once

#include <cstdint>

#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-symbol-finish.h"
#include "obx/obx.h"

// The node of the client's version list that takes name, or null. *hide
// (set only when a node is found) says whether the symbol becomes local:
// its node is a local one, or the name already has a versioned definition
// in that node.
obx_version_tree* obx_find_version_for_sym(obx_version_tree* verdefs, const char* name,
                                           bool* hide);
// Whether the version list makes name local; false when no node takes it.
bool obx_hide_sym_by_version(obx_version_tree* verdefs, const char* name);

// For a definition h entered under a name with "@@" (a default version):
// enters the plain name and the single-"@" name as indirect symbols leading
// to it, unless a regular definition of the plain name wins, in which case
// h leads to that one instead. sym, sec and value are the input's symbol as
// it was given to the merge; *dynsym is the caller's decision to make the
// symbol dynamic, which may be raised here; override is the merge's result
// for h. False on failure.
bool _obx_elf_add_default_symbol(obx* aobx, obx_link_info* info, elf_link_hash_symbol* h,
                                 const char* name, elf_internal_symbol* sym, obx_section* sec,
                                 obx_vma value, bool* dynsym, bool override);

// The state of the dependency walk: the link, the failed flag (an error, as
// opposed to a false answer that only stops the walk) and the next version
// index to give a needed version.
struct elf_version_need_state {
  obx_link_info* info;
  bool failed;
  uint32_t vers;
};

// Walk steps. Each returns false only to stop the walk; the caller tells
// an error from a stop by the failed flag of the state.
//
// data: an elf_symbol_walk_state. Records the regular symbols that the link
// exports (all of them, or the forced-dynamic ones) as dynamic, unless the
// version list hides them.
bool _obx_elf_export_symbol(obx_link_hash_symbol* h, void* data);
// data: an elf_version_need_state. Adds the version of a dynamic symbol that
// only a shared object defines to the output's needed-version records.
bool _obx_elf_link_find_version_dependencies(obx_link_hash_symbol* h, void* data);
// data: an elf_symbol_walk_state. Completes the symbol's flags and gives a
// regular definition its version node.
bool _obx_elf_link_assign_sym_version(obx_link_hash_symbol* h, void* data);
