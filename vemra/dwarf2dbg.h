// DWARF line information.
//
// Interim: the driver's calls exist and do nothing.
#pragma once

void dwarf2_init();
void dwarf2_finish();
