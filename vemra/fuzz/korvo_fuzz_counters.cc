// Where the coverage counters of the fuzz target lie. Compiled without the
// fuzzer's instrumentation: an instrumented file that names the counter
// section's bounds gets its own renamed copies of them instead.
#include <cstdint>

extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

uint8_t* korvo_fuzz_counters_begin() { return __start___sancov_cntrs; }
uint8_t* korvo_fuzz_counters_end() { return __stop___sancov_cntrs; }
