// Instance counters and internal names of local and dollar labels.

#include "vemra/local-labels.h"

#include <libiberty/libiberty.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "vemra/messages.h"
#include "vemra/object-stack.h"
#include "vemra/read.h"
#include "vemra/symbols.h"

// Counts how often each numbered label has been defined and builds a distinct internal name for
// each instance from label, marker and count. Labels below fb_low_labels index a fixed array;
// larger ones are searched for linearly in parallel tables that grow by a fixed step. Dollar
// labels have their own tables plus a flag telling whether the label is currently defined.
// Defining a label raises its count, the name functions read that count and add an augend, and
// decode_local_label_name turns such a name back into readable text.
uint64_t fb_low_counter[fb_low_labels];
uint64_t* fb_labels;
uint64_t* fb_label_instances;
uint64_t fb_label_count;
uint64_t fb_label_max;

uint64_t* dollar_labels;
uint64_t* dollar_label_instances;
char* dollar_label_defines;
uint64_t dollar_label_count;
uint64_t dollar_label_max;

namespace {

// ".L", 20 digits, the marker, 20 digits and the NUL.
constexpr size_t label_name_size = 2 + 20 + 1 + 20 + 1;

// Digits of a number without leading zeros; 0 gives none.
char* put_number(char* p, uint64_t n) {
  char digits[20];
  int count = 0;
  // Digits come out lowest first, so 305 is stored as 5, 0, 3 and copied back in reverse. The
  // largest 64-bit value has exactly 20 digits and fills the array.
  for (; n != 0; n /= 10) digits[count++] = static_cast<char>('0' + n % 10);
  while (count > 0) *p++ = digits[--count];
  return p;
}

char* build_label_name(char* buffer, uint64_t label, char marker, uint64_t instance) {
  char* p = buffer;
  *p++ = '.';
  *p++ = 'L';
  p = put_number(p, label);
  *p++ = marker;
  p = put_number(p, instance);
  *p = '\0';
  return buffer;
}

// The table index of a label above 9, or fb_label_count when it has none.
uint64_t fb_label_index(uint64_t label) {
  // Slots below fb_low_labels are never filled, since those labels are counted in fb_low_counter,
  // so the search starts after them.
  uint64_t i = fb_low_labels;
  for (; i < fb_label_count; ++i)
    if (fb_labels[i] == label) break;
  return i;
}

uint64_t dollar_label_index(uint64_t label) {
  uint64_t i = 0;
  for (; i < dollar_label_count; ++i)
    if (dollar_labels[i] == label) break;
  return i;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void fb_label_init() { memset(fb_low_counter, 0, sizeof fb_low_counter); }

void fb_label_instance_inc(uint64_t label) {
  if (label < fb_low_labels) {
    ++fb_low_counter[label];
    return;
  }
  if (fb_labels != nullptr) {
    const uint64_t i = fb_label_index(label);
    if (i < fb_label_count) {
      ++fb_label_instances[i];
      return;
    }
  }
  if (fb_labels == nullptr) {
    fb_labels = XNEWVEC(uint64_t, fb_table_step);
    fb_label_instances = XNEWVEC(uint64_t, fb_table_step);
    fb_label_max = fb_table_step;
    // The count starts at fb_low_labels rather than 0, which makes the first stored label land
    // where fb_label_index begins looking.
    fb_label_count = fb_low_labels;
  } else if (fb_label_count == fb_label_max) {
    fb_label_max += fb_table_step;
    fb_labels = XRESIZEVEC(uint64_t, fb_labels, fb_label_max);
    fb_label_instances = XRESIZEVEC(uint64_t, fb_label_instances, fb_label_max);
  }
  fb_labels[fb_label_count] = label;
  fb_label_instances[fb_label_count] = 1;
  ++fb_label_count;
}

uint64_t fb_label_instance(uint64_t label) {
  if (label < fb_low_labels) return fb_low_counter[label];
  if (fb_labels != nullptr) {
    const uint64_t i = fb_label_index(label);
    if (i < fb_label_count) return fb_label_instances[i];
  }
  return 0;
}

// An augend of 0 names the latest instance and 1 the next one: with label 12 counted twice, they
// give instances 2 and 3. The static buffer is overwritten by the next call, so a caller that
// keeps the name must copy it.
char* fb_label_name(uint64_t label, uint64_t augend) {
  static char name[label_name_size];
  return build_label_name(name, label, local_label_char, fb_label_instance(label) + augend);
}

void define_dollar_label(uint64_t label) {
  const uint64_t i = dollar_label_index(label);
  // While no table exists the count is 0, so the lookup reads nothing and control falls through to
  // the allocation.
  if (i < dollar_label_count) {
    ++dollar_label_instances[i];
    dollar_label_defines[i] = 1;
    return;
  }
  if (dollar_labels == nullptr) {
    dollar_labels = XNEWVEC(uint64_t, dollar_table_step);
    dollar_label_instances = XNEWVEC(uint64_t, dollar_table_step);
    dollar_label_defines = XNEWVEC(char, dollar_table_step);
    dollar_label_max = dollar_table_step;
    dollar_label_count = 0;
  } else if (dollar_label_count == dollar_label_max) {
    dollar_label_max += dollar_table_step;
    dollar_labels = XRESIZEVEC(uint64_t, dollar_labels, dollar_label_max);
    dollar_label_instances = XRESIZEVEC(uint64_t, dollar_label_instances, dollar_label_max);
    dollar_label_defines = XRESIZEVEC(char, dollar_label_defines, dollar_label_max);
  }
  dollar_labels[dollar_label_count] = label;
  dollar_label_instances[dollar_label_count] = 1;
  dollar_label_defines[dollar_label_count] = 1;
  ++dollar_label_count;
}

int dollar_label_defined(uint64_t label) {
  const uint64_t i = dollar_label_index(label);
  return i < dollar_label_count ? dollar_label_defines[i] : 0;
}

uint64_t dollar_label_instance(uint64_t label) {
  const uint64_t i = dollar_label_index(label);
  return i < dollar_label_count ? dollar_label_instances[i] : 0;
}

void dollar_label_clear() {
  // Only the flags are cleared. The instance counts stay, so a label defined again afterwards gets
  // a new number and not a name already used. The test also keeps memset from getting a null
  // pointer before the first definition.
  if (dollar_label_count != 0) memset(dollar_label_defines, 0, dollar_label_count);
}

char* dollar_label_name(uint64_t label, uint64_t augend) {
  static char name[label_name_size];
  return build_label_name(name, label, dollar_label_char, dollar_label_instance(label) + augend);
}

// Returns the argument itself when it lacks the L prefix or a known marker; otherwise the text is
// allocated on the notes obstack. A missing number reads as 0, matching put_number, which writes
// no digits for 0.
const char* decode_local_label_name(const char* name) {
  const char* p = name;
  if (*p == '.') ++p;
  if (*p != 'L') return name;
  uint64_t label_number = 0;
  for (++p; is_digit(*p); ++p) label_number = label_number * 10 + static_cast<uint64_t>(*p - '0');

  const char* type;
  if (*p == dollar_label_char)
    type = "dollar";
  else if (*p == local_label_char)
    type = "fb";
  else
    return name;

  uint64_t instance_number = 0;
  for (++p; is_digit(*p); ++p)
    instance_number = instance_number * 10 + static_cast<uint64_t>(*p - '0');

  // The message's numbers are unsigned 64-bit; print them as such, with
  // room for twenty digits each.
  std::string format;
  for (const char* f = _("\"%d\" (instance number %d of a %s label)"); *f != '\0'; ++f) {
    // Rewriting happens after translation, so the message is still looked up by its original text.
    // A translation must keep the order of the three arguments.
    if (f[0] == '%' && f[1] == 'd') {
      format += "%" PRIu64;
      ++f;
    } else {
      format += *f;
    }
  }
  const size_t size = format.size() + 2 * 20 + strlen(type) + 1;
  char* text = static_cast<char*>(obstack_alloc(&notes, size));
  snprintf(text, size, format.c_str(), label_number, instance_number, type);
  return text;
}
