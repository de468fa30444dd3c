// Insertion and extraction functions of the operand rows whose field is not
// a plain masked and shifted value.  Only the operand table and the tests
// name them; everything else goes through powerpc_operands.

#ifndef OPCODES_PPC_OPERANDS_H
#define OPCODES_PPC_OPERANDS_H

#include <cstdint>

#include "opcodes/ppc.h"

// Declares the hooks that place an operand value in an instruction word and read it back where one
// mask and shift cannot do it. Two macros give the hooks of each kind a single signature, so an
// operand row can hold them as function pointers. An insertion takes the word built so far and
// returns the new one, leaving a message in errmsg when it objects; an extraction returns the
// value and sets invalid when the word does not fit the operand. Some operands have just one
// direction here.
#define PPC_INSERT(name)                                                             \
  uint64_t name(uint64_t insn, [[maybe_unused]] int64_t value,                       \
                [[maybe_unused]] ppc_cpu_t dialect, [[maybe_unused]] const char** errmsg)
#define PPC_EXTRACT(name)                                                              \
  int64_t name([[maybe_unused]] uint64_t insn, [[maybe_unused]] ppc_cpu_t dialect, \
               [[maybe_unused]] int* invalid)

PPC_INSERT(insert_arx);
PPC_EXTRACT(extract_arx);
PPC_INSERT(insert_ary);
PPC_EXTRACT(extract_ary);
PPC_INSERT(insert_rx);
PPC_EXTRACT(extract_rx);
PPC_INSERT(insert_ry);
PPC_EXTRACT(extract_ry);
PPC_INSERT(insert_bat);
PPC_EXTRACT(extract_bat);
PPC_INSERT(insert_bba);
PPC_EXTRACT(extract_bba);
PPC_INSERT(insert_bdm);
PPC_EXTRACT(extract_bdm);
PPC_INSERT(insert_bdp);
PPC_EXTRACT(extract_bdp);
PPC_INSERT(insert_bo);
PPC_EXTRACT(extract_bo);
PPC_INSERT(insert_boe);
PPC_EXTRACT(extract_boe);
PPC_INSERT(insert_fxm);
PPC_EXTRACT(extract_fxm);
PPC_INSERT(insert_li20);
PPC_EXTRACT(extract_li20);
PPC_INSERT(insert_ls);
PPC_INSERT(insert_mbe);
PPC_EXTRACT(extract_mbe);
PPC_INSERT(insert_mb6);
PPC_EXTRACT(extract_mb6);
// A count field of 0 reads back as 32 bytes through the NBI row, while insertion leaves the 0 in
// the field.
PPC_EXTRACT(extract_nb);
PPC_INSERT(insert_nbi);
PPC_INSERT(insert_nsi);
PPC_EXTRACT(extract_nsi);
// insert_ral, insert_ram and insert_raq compare value with the target register already in insn, so
// that register has to be encoded first.
PPC_INSERT(insert_ral);
PPC_INSERT(insert_ram);
PPC_INSERT(insert_raq);
PPC_INSERT(insert_ras);
PPC_INSERT(insert_rbs);
PPC_EXTRACT(extract_rbs);
PPC_INSERT(insert_rbx);
PPC_INSERT(insert_sci8);
PPC_EXTRACT(extract_sci8);
PPC_INSERT(insert_sci8n);
PPC_EXTRACT(extract_sci8n);
PPC_INSERT(insert_sd4h);
PPC_EXTRACT(extract_sd4h);
PPC_INSERT(insert_sd4w);
PPC_EXTRACT(extract_sd4w);
PPC_INSERT(insert_oimm);
PPC_EXTRACT(extract_oimm);
PPC_INSERT(insert_sh6);
PPC_EXTRACT(extract_sh6);
PPC_INSERT(insert_spr);
PPC_EXTRACT(extract_spr);
PPC_INSERT(insert_sprg);
PPC_EXTRACT(extract_sprg);
PPC_INSERT(insert_tbr);
PPC_EXTRACT(extract_tbr);
PPC_INSERT(insert_xt6);
PPC_EXTRACT(extract_xt6);
PPC_INSERT(insert_xa6);
PPC_EXTRACT(extract_xa6);
PPC_INSERT(insert_xb6);
PPC_EXTRACT(extract_xb6);
PPC_INSERT(insert_xb6s);
PPC_EXTRACT(extract_xb6s);
PPC_INSERT(insert_xc6);
PPC_EXTRACT(extract_xc6);
PPC_INSERT(insert_dm);
PPC_EXTRACT(extract_dm);
PPC_INSERT(insert_vlesi);
PPC_EXTRACT(extract_vlesi);
PPC_INSERT(insert_vlensi);
PPC_EXTRACT(extract_vlensi);
PPC_INSERT(insert_vleui);
PPC_EXTRACT(extract_vleui);
PPC_INSERT(insert_vleil);
PPC_EXTRACT(extract_vleil);

#endif
