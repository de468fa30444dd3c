// Call-frame information.
//
// Interim: the driver's call exists and does nothing.
#pragma once

void cfi_finish();
