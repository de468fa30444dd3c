// Numbered labels that may be defined any number of times: local labels
// ("1:", referred to as "1b" and "1f") and dollar labels ("1$:", referred
// to as "1$", forgotten at every ordinary label). Each definition is an
// instance with an internal name: ".L", the label number, a marker byte
// (0x01 dollar, 0x02 local) and the instance number, both in decimal and
// without leading zeros, 0 written as no digits.
//
// Label numbers are unsigned 64-bit: the readers accumulate their digits
// modulo 2^64.
#pragma once

#include <cstdint>

// Labels 0 to 9 have counters of their own; the rest are kept from index
// 10 on of two parallel arrays, allocated 16 entries at a time.
constexpr uint64_t fb_low_labels = 10;
constexpr uint64_t fb_table_step = 16;
constexpr uint64_t dollar_table_step = 10;

extern uint64_t fb_low_counter[fb_low_labels];
extern uint64_t* fb_labels;
extern uint64_t* fb_label_instances;
extern uint64_t fb_label_count;
extern uint64_t fb_label_max;

extern uint64_t* dollar_labels;
extern uint64_t* dollar_label_instances;
extern char* dollar_label_defines;
extern uint64_t dollar_label_count;
extern uint64_t dollar_label_max;

void fb_label_init();
void fb_label_instance_inc(uint64_t label);
uint64_t fb_label_instance(uint64_t label);
// The name of instance (counter + augend); the buffer is the function's own
// and the next call overwrites it.
char* fb_label_name(uint64_t label, uint64_t augend);

void define_dollar_label(uint64_t label);
int dollar_label_defined(uint64_t label);
uint64_t dollar_label_instance(uint64_t label);
void dollar_label_clear();
char* dollar_label_name(uint64_t label, uint64_t augend);

// The text messages give for an internal label name; any other name is
// returned unchanged.
const char* decode_local_label_name(const char* name);
