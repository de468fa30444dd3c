// Object attributes: build attributes such as the floating-point or vector
// calling convention, kept per ELF descriptor and stored in a section of
// type SHT_GNU_ATTRIBUTES (".gnu.attributes" unless the back end names
// another).
//
// The records themselves (obj_attribute, obj_attribute_node) live in the
// ELF per-file data. Vendor 0 belongs to the processor and is used only
// when the back end names it; vendor 1 is "gnu". Tags up to 70 have fixed
// slots, higher ones a list in ascending tag order.
#pragma once

#include <cstdint>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"

// obj_attribute::type bits.
constexpr int ATTR_TYPE_FLAG_INT_VAL = 1;
constexpr int ATTR_TYPE_FLAG_STR_VAL = 2;
// Written even when it holds the default.
constexpr int ATTR_TYPE_FLAG_NO_DEFAULT = 4;

// Scope tags of an attribute block.
constexpr unsigned Tag_File = 1;
constexpr unsigned Tag_Section = 2;
constexpr unsigned Tag_Symbol = 3;
// Tags every vendor gives the same meaning.
constexpr unsigned Tag_NULL = 0;
constexpr unsigned Tag_compatibility = 32;

// Size of the attributes section of an output; 0 when it has nothing to say.
obx_size_type obx_elf_obj_attr_size(obx* aobx);
// Fills exactly size bytes, which must be obx_elf_obj_attr_size.
bool obx_elf_set_obj_attr_contents(obx* aobx, uint8_t* contents, obx_size_type size);

// Each finds or makes the record of the tag, gives it the tag's argument
// type and stores the value; strings are copied into the descriptor's
// arena. Null when memory runs out.
obj_attribute* obx_elf_add_obj_attr_int(obx* aobx, int vendor, unsigned tag, unsigned value);
obj_attribute* obx_elf_add_obj_attr_string(obx* aobx, int vendor, unsigned tag, const char* s);
obj_attribute* obx_elf_add_obj_attr_int_string(obx* aobx, int vendor, unsigned tag,
                                               unsigned value, const char* s);
unsigned obx_elf_get_obj_attr_int(obx* aobx, int vendor, unsigned tag);

char* _obx_elf_attr_strdup(obx* aobx, const char* s);
// ATTR_TYPE_FLAG_* bits of the values a tag takes.
int _obx_elf_obj_attrs_arg_type(obx* aobx, int vendor, unsigned tag);

// Reads an input's attributes section. Silent: a section that cannot be
// read or is malformed leaves what was read before the bad point.
void _obx_elf_parse_attributes(obx* aobx, elf_internal_section_header* hdr);
void _obx_elf_copy_obj_attributes(obx* iobx, obx* oobx);
// The generic compatibility check of two files' attributes; false (after a
// report) when they cannot be combined.
bool _obx_elf_merge_object_attributes(obx* iobx, obx* oobx);
// Merging of processor tags the back end does not know.
bool _obx_elf_merge_unknown_attribute_low(obx* iobx, obx* oobx, unsigned tag);
bool _obx_elf_merge_unknown_attribute_list(obx* iobx, obx* oobx);
