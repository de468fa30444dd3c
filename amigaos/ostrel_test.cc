/*
 * Runs the ostrel program and a variant whose start fails, comparing exit status, output and error
 * stream. Each run is a process of its own, so no physfs state carries over.
 */
#include <gtest/gtest.h>

#include "amigaos/scratch-test-support.h"

namespace {

using amigaos_test::run_program;

TEST(Ostrel, InitialisesAndDeinitialisesIgnoringItsArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--help", "a", "b"}}) {
    amigaos_test::run_result run = run_program(OSTREL_PROGRAM, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "[PhysFS]: successfully initialized, returned: 0\n"
              "[PhysFS]: De-initializing...\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(Ostrel, AFailedStartGivesMinusOne) {
  amigaos_test::run_result run = run_program(OSTREL_FAIL_INIT_PROGRAM, {"x"});
  // An exit status holds eight bits, so -1 arrives as 255.
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "[PhysFS]: failed to initialize! Error code: 0\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
