#include "obx/core/format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"
#include "obx/core/test-support.h"

namespace {

// Fake vectors: copies of a plain vector whose recognisers run a test-chosen
// behaviour and log each call, so the order of attempts can be checked.
using behaviour = std::function<const obx_target*(obx*)>;

struct fake_vector {
  obx_target vec;
  std::string name;
  behaviour on_check;
};

std::map<const obx_target*, fake_vector*> fakes;
std::vector<std::string> calls;

const obx_target* fake_check(obx* aobx) {
  auto it = fakes.find(aobx->target);
  if (it == fakes.end()) {
    ADD_FAILURE() << "recogniser called for a vector that is not a fake";
    return nullptr;
  }
  calls.push_back(it->second->name + (aobx->target_defaulted ? "" : "!"));
  return it->second->on_check(aobx);
}

behaviour accept() {
  return [](obx* aobx) {
    aobx->has_index = 1;
    return aobx->target;
  };
}
behaviour accept_without_index() {
  return [](obx* aobx) {
    aobx->has_index = 0;
    return aobx->target;
  };
}
behaviour reject(obx_error error = obx_error_wrong_format) {
  return [error](obx*) -> const obx_target* {
    obx_set_error(error);
    return nullptr;
  };
}

class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.dir().empty());
    path_ = dir_.file("input", "not an object of any real format\n");
    calls.clear();
  }

  void TearDown() override {
    for (obx* aobx : open_) obx_close_all_done(aobx);
    fakes.clear();
    for (auto& v : vectors_) delete v;
  }

  const obx_target* fake(const char* name, uint8_t priority, behaviour on_check) {
    auto* v = new fake_vector{srec_vec, name, std::move(on_check)};
    v->vec.name = v->name.c_str();
    v->vec.match_priority = priority;
    for (unsigned f = OBX_FORMAT_OBJECT; f < OBX_FORMAT_END; f++)
      v->vec.check_format[f] = fake_check;
    vectors_.push_back(v);
    fakes[&v->vec] = v;
    return &v->vec;
  }

  // A descriptor on the scratch file. A null target leaves it defaulted.
  obx* open(const obx_target* target, const char* mode = "rb") {
    obx* aobx = obx_fopen(path_.c_str(), "srec", mode, -1);
    EXPECT_NE(aobx, nullptr);
    if (aobx == nullptr) return nullptr;
    open_.push_back(aobx);
    aobx->target = target != nullptr ? target : &srec_vec;
    aobx->target_defaulted = target == nullptr;
    return aobx;
  }

  static bool recognise(obx* aobx, obx_format format, std::vector<const obx_target*> list,
                        const obx_target* default_vector, char*** matching = nullptr,
                        std::vector<const obx_target*> associated = {}) {
    list.push_back(nullptr);
    associated.push_back(nullptr);
    return _obx_check_format_matches_over(aobx, format, matching,
                                          {list.data(), default_vector, associated.data()});
  }

  static std::vector<std::string> names(char** matching) {
    std::vector<std::string> out;
    for (char** n = matching; n != nullptr && *n != nullptr; n++) out.push_back(*n);
    free(matching);
    return out;
  }

  using log = std::vector<std::string>;

  obx_testing::scratch_dir dir_{"obx-format"};
  std::string path_;
  std::vector<obx*> open_;
  std::vector<fake_vector*> vectors_;
};

TEST_F(FormatTest, NamedTargetIsTriedFirstAndWins) {
  const obx_target* a = fake("a", 1, accept());
  const obx_target* b = fake("b", 1, accept());
  const obx_target* c = fake("c", 1, accept());
  obx* aobx = open(b);
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_OBJECT, {a, b, c}, nullptr));
  EXPECT_EQ(aobx->target, b);
  EXPECT_EQ(aobx->format, OBX_FORMAT_OBJECT);
  EXPECT_EQ(calls, (log{"b!"}));
}

TEST_F(FormatTest, NamedTargetThatFailsIsNotTriedAgain) {
  const obx_target* a = fake("a", 1, accept());
  const obx_target* b = fake("b", 1, reject());
  const obx_target* c = fake("c", 1, reject());
  obx* aobx = open(b);
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_OBJECT, {a, b, c}, nullptr));
  EXPECT_EQ(aobx->target, a);
  EXPECT_EQ(calls, (log{"b!", "a!", "c!"}));
}

TEST_F(FormatTest, BetterPriorityOutranksAndPrunes) {
  const obx_target* p2 = fake("p2", 2, accept());
  const obx_target* p1 = fake("p1", 1, accept());
  const obx_target* q2 = fake("q2", 2, accept());
  obx* aobx = open(nullptr);
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_OBJECT, {p2, p1, q2}, nullptr));
  EXPECT_EQ(aobx->target, p1);
  // q2 is worse than the best match so far and is never tried.
  EXPECT_EQ(calls, (log{"p2", "p1"}));
}

TEST_F(FormatTest, DefaultVectorMatchEndsTheSearch) {
  const obx_target* e1 = fake("e1", 1, accept());
  const obx_target* e2 = fake("e2", 1, accept());
  const obx_target* d = fake("d", 1, accept());
  const obx_target* z = fake("z", 0, accept());
  obx* aobx = open(nullptr);
  char** matching = nullptr;
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_OBJECT, {e1, e2, d, z}, d, &matching));
  EXPECT_EQ(aobx->target, d);
  EXPECT_EQ(matching, nullptr);
  EXPECT_EQ(calls, (log{"e1", "e2", "d"}));
}

TEST_F(FormatTest, AmbiguityListsEveryFullMatch) {
  const obx_target* w = fake("w", 2, accept());
  const obx_target* a = fake("a", 1, accept());
  const obx_target* b = fake("b", 1, accept());
  const obx_target* c = fake("c", 1, reject());
  obx* aobx = open(nullptr);
  char** matching = nullptr;
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_OBJECT, {w, a, b, c}, nullptr, &matching));
  EXPECT_EQ(obx_get_error(), obx_error_file_ambiguously_recognized);
  EXPECT_EQ(names(matching), (log{"w", "a", "b"}));
  EXPECT_EQ(aobx->target, &srec_vec);
  EXPECT_EQ(aobx->format, OBX_FORMAT_UNKNOWN);

  // Without a list the answer is the same.
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_OBJECT, {w, a, b, c}, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_file_ambiguously_recognized);
}

TEST_F(FormatTest, AssociatedVectorResolvesAnAmbiguity) {
  const obx_target* a = fake("a", 1, accept());
  const obx_target* b = fake("b", 1, accept());
  obx* aobx = open(nullptr);
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_OBJECT, {a, b}, nullptr, nullptr, {b}));
  EXPECT_EQ(aobx->target, b);
  // b's recogniser ran last, so it is not run again.
  EXPECT_EQ(calls, (log{"a", "b"}));
}

TEST_F(FormatTest, PartialMatchesCountOnlyWithoutFullOnes) {
  const obx_target* a = fake("a", 1, accept_without_index());
  const obx_target* b = fake("b", 1, reject(obx_error_wrong_object_format));
  const obx_target* c = fake("c", 1, reject());
  const obx_target* full = fake("full", 1, accept());

  obx* aobx = open(nullptr);
  char** matching = nullptr;
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_ARCHIVE, {a, b, c}, nullptr, &matching));
  EXPECT_EQ(obx_get_error(), obx_error_file_ambiguously_recognized);
  EXPECT_EQ(names(matching), (log{"a", "b"}));

  calls.clear();
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_ARCHIVE, {a, b, full}, nullptr));
  EXPECT_EQ(aobx->target, full);
  EXPECT_EQ(calls, (log{"a", "b", "full"}));

  // A single partial match is taken; its recogniser ran last already.
  aobx->format = OBX_FORMAT_UNKNOWN;
  calls.clear();
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_ARCHIVE, {c, a}, nullptr));
  EXPECT_EQ(aobx->target, a);
  EXPECT_EQ(calls, (log{"c", "a"}));

  // Without an index an archive match is partial; an object is always full.
  aobx->format = OBX_FORMAT_UNKNOWN;
  calls.clear();
  const obx_target* a2 = fake("a2", 1, accept_without_index());
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_OBJECT, {a, a2}, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_file_ambiguously_recognized);
}

TEST_F(FormatTest, PartialMatchOfTheDefaultVectorWins) {
  const obx_target* x = fake("x", 1, reject(obx_error_wrong_object_format));
  const obx_target* d = fake("d", 1, accept_without_index());
  const obx_target* y = fake("y", 1, reject(obx_error_file_ambiguously_recognized));
  obx* aobx = open(nullptr);
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_ARCHIVE, {x, d, y}, d));
  EXPECT_EQ(aobx->target, d);
  EXPECT_EQ(aobx->format, OBX_FORMAT_ARCHIVE);
  EXPECT_EQ(calls, (log{"x", "d", "y"}));
}

TEST_F(FormatTest, ChosenRecogniserRunsAgainWhenAnotherRanLast) {
  const obx_target* a = fake("a", 2, accept());
  const obx_target* b = fake("b", 2, accept_without_index());
  obx* aobx = open(nullptr);
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_ARCHIVE, {a, b}, nullptr));
  EXPECT_EQ(aobx->target, a);
  EXPECT_TRUE(aobx->has_index);
  EXPECT_EQ(calls, (log{"a", "b", "a"}));
}

TEST_F(FormatTest, NoMatchIsNotRecognised) {
  const obx_target* a = fake("a", 1, reject());
  const obx_target* b = fake("b", 1, reject());
  obx* aobx = open(a);
  char** matching = reinterpret_cast<char**>(1);
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_OBJECT, {a, b}, nullptr, &matching));
  EXPECT_EQ(obx_get_error(), obx_error_file_not_recognized);
  EXPECT_EQ(matching, nullptr);
  EXPECT_EQ(aobx->target, a);
  EXPECT_EQ(aobx->format, OBX_FORMAT_UNKNOWN);
}

TEST_F(FormatTest, RealFailureStopsTheSearch) {
  const obx_target* a = fake("a", 1, reject(obx_error_system_call));
  const obx_target* b = fake("b", 1, accept());
  obx* aobx = open(nullptr);
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_OBJECT, {a, b}, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  EXPECT_EQ(calls, (log{"a"}));
  EXPECT_EQ(aobx->format, OBX_FORMAT_UNKNOWN);
}

TEST_F(FormatTest, NamedBinaryIsNeverAnArchive) {
  const obx_target* a = fake("a", 1, accept());
  obx* aobx = open(&binary_vec);
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_ARCHIVE, {a, &binary_vec}, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_file_not_recognized);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(aobx->target, &binary_vec);

  // Defaulted, raw binary is skipped like a vector that is not there.
  aobx->target_defaulted = 1;
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_OBJECT, {&binary_vec, a}, nullptr));
  EXPECT_EQ(aobx->target, a);
}

TEST_F(FormatTest, AlreadyRecognisedOnlyCompares) {
  const obx_target* a = fake("a", 1, accept());
  obx* aobx = open(nullptr);
  ASSERT_TRUE(recognise(aobx, OBX_FORMAT_OBJECT, {a}, nullptr));
  calls.clear();
  obx_set_error(obx_error_no_symbols);
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_OBJECT, {a}, nullptr));
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_ARCHIVE, {a}, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_no_symbols);
  EXPECT_TRUE(calls.empty());
}

TEST_F(FormatTest, WrongDirectionOrFormatIsInvalid) {
  const obx_target* a = fake("a", 1, accept());
  obx* aobx = open(nullptr);
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_END, {a}, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  aobx->direction = OBX_DIR_WRITE;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_OBJECT, {a}, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  aobx->direction = OBX_DIR_READ;
  aobx->format = OBX_FORMAT_END;
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_OBJECT, {a}, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  aobx->format = OBX_FORMAT_UNKNOWN;
  EXPECT_TRUE(calls.empty());
}

TEST_F(FormatTest, ReadWriteDescriptorBeginsOutput) {
  const obx_target* a = fake("a", 1, accept());
  obx* aobx = open(nullptr, "r+b");
  ASSERT_EQ(aobx->direction, OBX_DIR_BOTH);
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_OBJECT, {a}, nullptr));
  EXPECT_TRUE(aobx->output_begun);

  obx* reader = open(nullptr);
  EXPECT_TRUE(recognise(reader, OBX_FORMAT_OBJECT, {a}, nullptr));
  EXPECT_FALSE(reader->output_begun);
}

// Recognisers that change the descriptor and then fail must leave it as they
// found it; one that succeeds keeps only its own state.
TEST_F(FormatTest, SavedStateComesBackAfterEachFailedTry) {
  auto preserving = [](bool succeed) {
    return [succeed](obx* aobx) -> const obx_target* {
      obx_preserve preserve{};
      if (!obx_preserve_save(aobx, &preserve)) return nullptr;
      EXPECT_EQ(aobx->sections, nullptr);
      EXPECT_EQ(aobx->flags, OBX_DECOMPRESS);
      EXPECT_EQ(aobx->arch_info, &obx_default_arch_struct);
      preserve.marker = obx_zalloc(aobx, 32);
      aobx->private_data = preserve.marker;
      aobx->arch_info = &obx_powerpc_archs[0];
      aobx->flags |= OBX_HAS_SYMBOLS;
      EXPECT_NE(obx_make_section(aobx, succeed ? ".won" : ".tried"), nullptr);
      if (succeed) {
        obx_preserve_finish(aobx, &preserve);
        return aobx->target;
      }
      obx_preserve_restore(aobx, &preserve);
      EXPECT_EQ(preserve.marker, nullptr);
      obx_set_error(obx_error_wrong_format);
      return nullptr;
    };
  };
  const obx_target* f1 = fake("f1", 1, preserving(false));
  const obx_target* f2 = fake("f2", 1, preserving(false));
  const obx_target* ok = fake("ok", 1, preserving(true));

  obx* aobx = open(nullptr);
  ASSERT_NE(obx_make_section(aobx, ".keep"), nullptr);
  int private_marker = 0;
  aobx->private_data = &private_marker;
  aobx->arch_info = &obx_rs6000_arch[0];
  aobx->flags = OBX_HAS_RELOCS | OBX_DECOMPRESS;

  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_OBJECT, {f1, f2}, nullptr));
  EXPECT_EQ(calls, (log{"f1", "f2"}));
  EXPECT_EQ(aobx->private_data, &private_marker);
  EXPECT_EQ(aobx->arch_info, &obx_rs6000_arch[0]);
  EXPECT_EQ(aobx->flags, OBX_HAS_RELOCS | OBX_DECOMPRESS);
  EXPECT_EQ(aobx->section_count, 1u);
  ASSERT_NE(aobx->sections, nullptr);
  EXPECT_STREQ(aobx->sections->name, ".keep");
  EXPECT_EQ(aobx->section_last, aobx->sections);
  EXPECT_NE(obx_get_section_by_name(aobx, ".keep"), nullptr);
  EXPECT_EQ(obx_get_section_by_name(aobx, ".tried"), nullptr);

  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_OBJECT, {f1, ok}, nullptr));
  EXPECT_EQ(aobx->target, ok);
  EXPECT_EQ(aobx->flags, OBX_DECOMPRESS | OBX_HAS_SYMBOLS);
  EXPECT_EQ(aobx->arch_info, &obx_powerpc_archs[0]);
  EXPECT_EQ(aobx->section_count, 1u);
  EXPECT_EQ(obx_get_section_by_name(aobx, ".keep"), nullptr);
  EXPECT_NE(obx_get_section_by_name(aobx, ".won"), nullptr);
}

// An archive whose first member another vector claims is only a partial
// match of the default vector; choosing it must still set the archive up.
class FirstMemberTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    claimer_ = fake("claimer", 1, [](obx* aobx) -> const obx_target* {
      if (aobx->format == OBX_FORMAT_OBJECT) return aobx->target;
      obx_set_error(obx_error_wrong_format);
      return nullptr;
    });
  }

  // The archive recogniser of the default vector: with the target defaulted
  // it recognises the first member as an object, as an archive reader does.
  behaviour archive_p(behaviour when_named) {
    return [this, when_named](obx* aobx) -> const obx_target* {
      if (aobx->format != OBX_FORMAT_ARCHIVE) return reject()(aobx);
      if (!aobx->target_defaulted) return when_named(aobx);
      obx* member = open(aobx->target);
      bool claimed = recognise(member, OBX_FORMAT_OBJECT, {default_, claimer_}, default_) &&
                     member->target != aobx->target;
      if (claimed) {
        obx_set_error(obx_error_wrong_object_format);
        return nullptr;
      }
      return when_named(aobx);
    };
  }

  const obx_target* claimer_ = nullptr;
  const obx_target* default_ = nullptr;
};

TEST_F(FirstMemberTest, ChosenArchiveIsSetUpWithoutTheMemberCheck) {
  default_ = fake("d", 1, archive_p([](obx* aobx) -> const obx_target* {
    aobx->private_data = obx_zalloc(aobx, 16);
    aobx->has_index = 1;
    return aobx->target;
  }));

  obx* aobx = open(nullptr);
  EXPECT_TRUE(recognise(aobx, OBX_FORMAT_ARCHIVE, {default_, claimer_}, default_));
  EXPECT_EQ(aobx->target, default_);
  EXPECT_EQ(aobx->format, OBX_FORMAT_ARCHIVE);
  EXPECT_NE(aobx->private_data, nullptr);
  EXPECT_TRUE(aobx->has_index);
  EXPECT_TRUE(aobx->target_defaulted);
  // d (member claimed), claimer, d again (claimed again), d taken as named.
  EXPECT_EQ(calls, (log{"d", "d!", "claimer!", "claimer", "d", "d!", "claimer!", "d!"}));
}

TEST_F(FirstMemberTest, FailureOfTheUncheckedRunFailsRecognition) {
  default_ = fake("d", 1, archive_p(reject(obx_error_malformed_archive)));

  obx* aobx = open(nullptr);
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_ARCHIVE, {default_, claimer_}, default_));
  EXPECT_EQ(obx_get_error(), obx_error_malformed_archive);
  EXPECT_EQ(aobx->target, &srec_vec);
  EXPECT_EQ(aobx->format, OBX_FORMAT_UNKNOWN);
  EXPECT_EQ(aobx->private_data, nullptr);
  EXPECT_TRUE(aobx->target_defaulted);
}

TEST_F(FormatTest, SecondRunThatFailsOtherwiseFailsRecognition) {
  int runs = 0;
  const obx_target* a = fake("a", 2, [&runs](obx* aobx) -> const obx_target* {
    if (++runs == 1) {
      aobx->has_index = 1;
      return aobx->target;
    }
    obx_set_error(obx_error_file_truncated);
    return nullptr;
  });
  const obx_target* b = fake("b", 2, accept_without_index());
  obx* aobx = open(nullptr);
  EXPECT_FALSE(recognise(aobx, OBX_FORMAT_ARCHIVE, {a, b}, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  EXPECT_EQ(aobx->format, OBX_FORMAT_UNKNOWN);
  EXPECT_EQ(calls, (log{"a", "b", "a"}));
}

TEST_F(FormatTest, RegisteredVectorsRejectPlainText) {
  obx* aobx = open(nullptr);
  aobx->target = &obx_elf32_amigaos_vec;
  EXPECT_FALSE(obx_check_format(aobx, OBX_FORMAT_OBJECT));
  EXPECT_EQ(obx_get_error(), obx_error_file_not_recognized);
  EXPECT_EQ(aobx->target, &obx_elf32_amigaos_vec);
}

TEST(SetFormat, OutputGetsItsFormatOnce) {
  obx_testing::scratch_dir dir("obx-setformat");
  std::string path = dir.path("out");

  static int set_calls;
  static bool set_result;
  set_calls = 0;
  set_result = false;
  obx_target vec = srec_vec;
  vec.set_format[OBX_FORMAT_OBJECT] = [](obx*) {
    set_calls++;
    return set_result;
  };

  obx* aobx = obx_openw(path.c_str(), "srec");
  ASSERT_NE(aobx, nullptr);
  aobx->target = &vec;

  EXPECT_FALSE(obx_set_format(aobx, OBX_FORMAT_OBJECT));
  EXPECT_EQ(aobx->format, OBX_FORMAT_UNKNOWN);
  set_result = true;
  EXPECT_TRUE(obx_set_format(aobx, OBX_FORMAT_OBJECT));
  EXPECT_EQ(aobx->format, OBX_FORMAT_OBJECT);
  EXPECT_TRUE(obx_set_format(aobx, OBX_FORMAT_OBJECT));
  EXPECT_FALSE(obx_set_format(aobx, OBX_FORMAT_ARCHIVE));
  EXPECT_EQ(set_calls, 2);
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_set_format(aobx, OBX_FORMAT_END));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);

  // The vector's own set_format for unknown refuses.
  aobx->format = OBX_FORMAT_UNKNOWN;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_set_format(aobx, OBX_FORMAT_UNKNOWN));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);

  aobx->direction = OBX_DIR_BOTH;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_set_format(aobx, OBX_FORMAT_OBJECT));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_EQ(set_calls, 2);
  aobx->direction = OBX_DIR_WRITE;

  obx_close_all_done(aobx);
}

TEST(SetFormat, ReaderIsRefused) {
  obx aobx{};
  aobx.direction = OBX_DIR_READ;
  aobx.target = &srec_vec;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_set_format(&aobx, OBX_FORMAT_OBJECT));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

TEST(FormatString, Names) {
  EXPECT_STREQ(obx_format_string(OBX_FORMAT_UNKNOWN), "unknown");
  EXPECT_STREQ(obx_format_string(OBX_FORMAT_OBJECT), "object");
  EXPECT_STREQ(obx_format_string(OBX_FORMAT_ARCHIVE), "archive");
  EXPECT_STREQ(obx_format_string(OBX_FORMAT_CORE), "core");
  EXPECT_STREQ(obx_format_string(OBX_FORMAT_END), "invalid");
  EXPECT_STREQ(obx_format_string(obx_format(77)), "invalid");
}

TEST(Preserve, SaveLeavesAnEmptyDescriptorAndRestorePutsItBack) {
  obx* aobx = _obx_new_obx();
  ASSERT_NE(aobx, nullptr);
  aobx->direction = OBX_DIR_READ;
  aobx->target = &srec_vec;
  ASSERT_NE(obx_make_section(aobx, ".a"), nullptr);
  ASSERT_NE(obx_make_section(aobx, ".b"), nullptr);
  aobx->flags = OBX_HAS_RELOCS | OBX_IN_MEMORY | OBX_PLUGIN | OBX_EXECUTABLE;
  void* before = obx_alloc(aobx, 8);
  aobx->private_data = before;
  aobx->arch_info = &obx_powerpc_archs[2];

  obx_preserve preserve{};
  ASSERT_TRUE(obx_preserve_save(aobx, &preserve));
  EXPECT_EQ(aobx->private_data, nullptr);
  EXPECT_EQ(aobx->arch_info, &obx_default_arch_struct);
  EXPECT_EQ(aobx->flags, OBX_IN_MEMORY | OBX_PLUGIN);
  EXPECT_EQ(aobx->section_count, 0u);
  EXPECT_EQ(obx_get_section_by_name(aobx, ".a"), nullptr);
  EXPECT_EQ(preserve.marker, nullptr);

  preserve.marker = obx_alloc(aobx, 64);
  ASSERT_NE(obx_make_section(aobx, ".new"), nullptr);
  obx_preserve_restore(aobx, &preserve);
  EXPECT_EQ(aobx->private_data, before);
  EXPECT_EQ(aobx->arch_info, &obx_powerpc_archs[2]);
  EXPECT_EQ(aobx->flags, OBX_HAS_RELOCS | OBX_IN_MEMORY | OBX_PLUGIN | OBX_EXECUTABLE);
  EXPECT_EQ(aobx->section_count, 2u);
  EXPECT_STREQ(aobx->sections->name, ".a");
  EXPECT_STREQ(aobx->section_last->name, ".b");
  EXPECT_NE(obx_get_section_by_name(aobx, ".b"), nullptr);
  EXPECT_EQ(obx_get_section_by_name(aobx, ".new"), nullptr);
  // The arena released from the marker on can be used again.
  EXPECT_NE(obx_alloc(aobx, 128), nullptr);
  EXPECT_TRUE(obx_close_all_done(aobx));
}

}  // namespace
