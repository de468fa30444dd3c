// Sections: creation, names and namesakes, the standard sections, contents
// bounds and unique names, driven through a fake target whose hooks the
// tests steer.
#include "obx/section.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/symbol.h"
#include "obx/target.h"
#include "obx/core/test-support.h"

namespace {

using obx_testing::obx_ptr;

// What the fake target's hooks do and what they saw.
struct fake_target_state {
  // Set this after make_obx, which resets the whole state. While it is true the hook returns false
  // before it touches the section, though the call is still counted.
  bool hook_fails = false;
  int hook_calls = 0;
  int set_contents_calls = 0;
  bool set_contents_result = true;
  int get_contents_calls = 0;
  // Starts at a value that no accepted call in these tests passes on, so a recorded offset of 0
  // can be told from no call at all.
  file_ptr last_offset = -1;
  obx_size_type last_count = 0;
};
// The hooks are plain functions with no argument for test data, so they share this one object.
// make_obx replaces it, so a second make_obx in a test also wipes the counts and switches set for
// the first.
fake_target_state fake;

// Like a format hook: per-section data is made once and reused when the
// section already has some, which is what makes stale data dangerous.
bool fake_new_section_hook(obx* aobx, obx_section* sec) {
  // Counted before the failure switch is read, so failed attempts are included. Tests use the
  // count to show that a refusal came before the hook was reached.
  ++fake.hook_calls;
  if (fake.hook_fails) return false;
  if (sec->format_data == nullptr) {
    sec->format_data = obx_zalloc(aobx, 64);
    if (sec->format_data == nullptr) return false;
  }
  // All 64 bytes are written on every successful pass, also when the data was already there. A
  // stale pointer left in a shared section would therefore be written through, not just kept.
  std::memset(sec->format_data, 0xa5, 64);
  return _obx_generic_new_section_hook(aobx, sec);
}

// Stores nothing; it only records the request and answers with the result the test chose. Offset
// and count are recorded even when that answer is false.
bool fake_set_section_contents(obx*, obx_section*, const void*, file_ptr offset,
                               obx_size_type count) {
  ++fake.set_contents_calls;
  fake.last_offset = offset;
  fake.last_count = count;
  return fake.set_contents_result;
}

bool fake_get_section_contents(obx*, obx_section*, void* location, file_ptr offset,
                               obx_size_type count) {
  ++fake.get_contents_calls;
  fake.last_offset = offset;
  fake.last_count = count;
  // The fill value marks bytes that came from the target. ReadBoundsAndSources tells them by it
  // from zeros, from held contents and from untouched output.
  std::memset(location, 0x5a, count);
  return true;
}

bool fake_is_local_label_name(obx*, const char* name) {
  return std::strncmp(name, ".L", 2) == 0;
}

// A writable vector so that a test can swap single slots.
obx_target fake_vector;

// Builds a descriptor on a freshly reset fake. Tests must steer the fake after this call, since
// anything set before it is lost. The vector is rebuilt too, so a slot swapped by one test does
// not carry over into the next.
obx_ptr make_obx(obx_direction direction = OBX_DIR_WRITE) {
  fake = fake_target_state{};
  // The stub replaces the whole vector, so it has to come before the four slots are filled in; the
  // other way round would drop the fake hooks.
  fake_vector = obx_testing::stub_vector("fake-sections");
  fake_vector.new_section_hook = fake_new_section_hook;
  fake_vector.get_section_contents = fake_get_section_contents;
  fake_vector.is_local_label_name = fake_is_local_label_name;
  fake_vector.set_section_contents = fake_set_section_contents;
  obx_ptr aobx(obx_testing::new_fake_obx(&fake_vector, direction));
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be used
  // in a function that returns one.
  EXPECT_NE(aobx, nullptr);
  return aobx;
}

// Follows only the next links from the head. It does not consult section_count, section_last or
// the prev links, so tests can check those against it independently.
std::vector<obx_section*> section_list(obx* aobx) {
  std::vector<obx_section*> out;
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) out.push_back(s);
  return out;
}

TEST(StandardSections, DefaultsOfEveryRecord) {
  // The order of the rows matters: row i is compared with std_section[i] and global_syms[i]. The
  // values hold only while no descriptor is attached, since obx_make_section_old_way puts another
  // symbol and format data into these shared records.
  struct row {
    const char* name;
    uint32_t flags;
  } const rows[] = {{"*COM*", SEC_IS_COMMON}, {"*UND*", 0}, {"*ABS*", 0}, {"*IND*", 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].name);
    const obx_section& s = std_section[i];
    EXPECT_STREQ(s.name, rows[i].name);
    EXPECT_EQ(s.id, i);
    EXPECT_EQ(s.index, 0);
    EXPECT_EQ(s.flags, rows[i].flags);
    EXPECT_EQ(s.gc_mark, 1u);
    EXPECT_EQ(s.output_section, &std_section[i]);
    EXPECT_EQ(s.owner, nullptr);
    EXPECT_EQ(s.symbol, &global_syms[i]);
    // symbol_ptr points at the record's own symbol field and not at the symbol, so it stays right
    // when an attachment swaps the symbol.
    EXPECT_EQ(s.symbol_ptr, &std_section[i].symbol);
    EXPECT_EQ(s.format_data, nullptr);
    EXPECT_EQ(s.size, 0u);

    const obx_symbol& sym = global_syms[i];
    EXPECT_EQ(sym.owner, nullptr);
    EXPECT_STREQ(sym.name, rows[i].name);
    EXPECT_EQ(sym.value, 0u);
    EXPECT_EQ(sym.flags, SYM_SECTION_SYM);
    EXPECT_EQ(sym.section, &std_section[i]);
  }
  EXPECT_EQ(obx_com_section_ptr, &std_section[0]);
  EXPECT_EQ(obx_und_section_ptr, &std_section[1]);
  EXPECT_EQ(obx_abs_section_ptr, &std_section[2]);
  EXPECT_EQ(obx_ind_section_ptr, &std_section[3]);
}

TEST(StandardSections, StandardNamesThroughEachCreator) {
  const struct {
    const char* name;
    obx_section* std;
  } rows[] = {{"*ABS*", obx_abs_section_ptr},
              {"*COM*", obx_com_section_ptr},
              {"*UND*", obx_und_section_ptr},
              {"*IND*", obx_ind_section_ptr}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    obx_ptr aobx = make_obx();
    // Cleared so that the check after the two calls shows that refusing a standard name returns
    // null without setting an error.
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(obx_make_section_with_flags(aobx.get(), r.name, SEC_ALLOC), nullptr);
    EXPECT_EQ(obx_make_section(aobx.get(), r.name), nullptr);
    EXPECT_EQ(obx_get_error(), obx_error_no_error);
    EXPECT_EQ(fake.hook_calls, 0);

    // Only this creator hands out the shared record. It runs the hook and gives the record a new
    // symbol owned by the descriptor, but does not link it into the section list or count it.
    obx_section* sec = obx_make_section_old_way(aobx.get(), r.name);
    ASSERT_EQ(sec, r.std);
    EXPECT_EQ(fake.hook_calls, 1);
    ASSERT_NE(sec->symbol, nullptr);
    // The pointer difference gives the record's place in the array, 2 for *ABS* for example, and
    // with it the default symbol that must have been replaced.
    EXPECT_NE(sec->symbol, &global_syms[sec - std_section]);
    EXPECT_EQ(sec->symbol->owner, aobx.get());
    EXPECT_EQ(sec->symbol->section, sec);
    EXPECT_EQ(sec->symbol->flags, SYM_SECTION_SYM);
    EXPECT_EQ(sec->symbol_ptr, &sec->symbol);
    EXPECT_EQ(aobx->section_count, 0u);
    EXPECT_EQ(aobx->sections, nullptr);

    // The anyway form knows no standard names: it makes an ordinary section.
    obx_section* plain = obx_make_section_anyway(aobx.get(), r.name);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain, r.std);
    EXPECT_EQ(plain->owner, aobx.get());
    // The name now leads to the ordinary section: lookup by name goes through the descriptor and
    // does not fall back on the shared record.
    EXPECT_EQ(obx_get_section_by_name(aobx.get(), r.name), plain);
  }
}

TEST(StandardSections, FailedHookReturnsNone) {
  obx_ptr aobx = make_obx();
  fake.hook_fails = true;
  EXPECT_EQ(obx_make_section_old_way(aobx.get(), "*UND*"), nullptr);
}

// The shared records must not keep pointers into a freed descriptor.
TEST(StandardSections, DefaultsReturnWhenTheAttachingDescriptorIsFreed) {
  // Released from the smart pointer because the test deletes the descriptor itself halfway
  // through; leaving it owned would delete it twice.
  obx* first = make_obx(OBX_DIR_WRITE).release();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(obx_make_section_old_way(first, "*ABS*"), obx_abs_section_ptr);
  ASSERT_EQ(obx_make_section_old_way(first, "*UND*"), obx_und_section_ptr);
  EXPECT_NE(obx_abs_section_ptr->format_data, nullptr);
  EXPECT_EQ(obx_abs_section_ptr->symbol->owner, first);
  _obx_delete_obx(first);

  // All four records are checked although only *ABS* and *UND* were attached, so the two that were
  // left alone must still be intact as well.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std_section[i].format_data, nullptr);
    EXPECT_EQ(std_section[i].symbol, &global_syms[i]);
    EXPECT_EQ(std_section[i].symbol_ptr, &std_section[i].symbol);
  }

  // A second output made afterwards gets fresh data of its own (the fake
  // hook writes into existing format data, so stale data would be written
  // after free here).
  obx_ptr second = make_obx();
  obx_section* abs = obx_make_section_old_way(second.get(), "*ABS*");
  ASSERT_EQ(abs, obx_abs_section_ptr);
  EXPECT_EQ(abs->symbol->owner, second.get());
  // Byte 63 is the last one the hook fills, so this shows that a whole block was written for the
  // second descriptor.
  EXPECT_EQ(static_cast<uint8_t*>(abs->format_data)[63], 0xa5);
}

TEST(StandardSections, ALaterAttachmentStartsFromTheDefaults) {
  obx* first = make_obx(OBX_DIR_WRITE).release();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(obx_make_section_old_way(first, "*ABS*"), obx_abs_section_ptr);
  // Kept only to compare addresses; it is not read through.
  void* first_data = obx_abs_section_ptr->format_data;
  obx_ptr second = make_obx();
  ASSERT_EQ(obx_make_section_old_way(second.get(), "*ABS*"), obx_abs_section_ptr);
  // Both descriptors are alive here, so differing addresses mean a new block. The hook allocates
  // only when format_data is null, hence the second attachment must have cleared the first one's
  // pointer before calling it.
  EXPECT_NE(obx_abs_section_ptr->format_data, first_data);
  // The first descriptor no longer holds the attachment, so deleting it must not put the defaults
  // back over the second one's data.
  _obx_delete_obx(first);
  // Still the second one's: the hook writes into its own data again.
  ASSERT_EQ(obx_make_section_old_way(second.get(), "*ABS*"), obx_abs_section_ptr);
  EXPECT_EQ(obx_abs_section_ptr->symbol->owner, second.get());
}

TEST(StandardSections, FreeingAnotherDescriptorLeavesTheAttachmentAlone) {
  obx_ptr keeper = make_obx();
  // This descriptor never attaches to a standard section, so deleting it has nothing to restore.
  obx* other = _obx_new_obx();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(obx_make_section_old_way(keeper.get(), "*COM*"), obx_com_section_ptr);
  obx_symbol* attached = obx_com_section_ptr->symbol;
  _obx_delete_obx(other);
  EXPECT_EQ(obx_com_section_ptr->symbol, attached);
  // Runs the detaching step by itself, with the descriptor still alive, and the record goes back
  // to its default symbol and flags.
  _obx_section_forget_owner(keeper.get());
  EXPECT_EQ(obx_com_section_ptr->symbol, &global_syms[0]);
  EXPECT_EQ(obx_com_section_ptr->flags, SEC_IS_COMMON);
}

TEST(Sections, CreationNumbersLinksAndSymbols) {
  obx_ptr aobx = make_obx();
  // section_id is the next id to hand out and is shared by all descriptors, so earlier tests have
  // moved it on. The checks are therefore relative: from 16, the three sections get 16, 17 and 18
  // and the counter ends at 19.
  const int32_t first_id = section_id;
  obx_section* text = obx_make_section_with_flags(aobx.get(), ".text", SEC_CODE | SEC_ALLOC);
  obx_section* data = obx_make_section(aobx.get(), ".data");
  obx_section* bss = obx_make_section_old_way(aobx.get(), ".bss");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(bss, nullptr);

  // Ordinary ids start well clear of the standard sections, whose ids are 0 to 3.
  EXPECT_GE(first_id, 16);
  EXPECT_EQ(text->id, first_id);
  EXPECT_EQ(data->id, first_id + 1);
  EXPECT_EQ(bss->id, first_id + 2);
  EXPECT_EQ(section_id, first_id + 3);
  // Unlike the id, the index counts within one descriptor and starts at 0 for each new one.
  EXPECT_EQ(text->index, 0);
  EXPECT_EQ(data->index, 1);
  EXPECT_EQ(bss->index, 2);
  EXPECT_EQ(text->flags, SEC_CODE | SEC_ALLOC);
  EXPECT_EQ(data->flags, 0u);

  EXPECT_EQ(aobx->section_count, 3u);
  EXPECT_EQ(section_list(aobx.get()), (std::vector<obx_section*>{text, data, bss}));
  EXPECT_EQ(aobx->section_last, bss);
  EXPECT_EQ(text->prev, nullptr);
  EXPECT_EQ(data->prev, text);
  EXPECT_EQ(bss->prev, data);

  for (obx_section* s : {text, data, bss}) {
    EXPECT_EQ(s->owner, aobx.get());
    ASSERT_NE(s->symbol, nullptr);
    EXPECT_EQ(s->symbol_ptr, &s->symbol);
    // This compares pointers, not text: the symbol shares the section's name string.
    EXPECT_EQ(s->symbol->name, s->name);
    EXPECT_EQ(s->symbol->section, s);
    EXPECT_EQ(s->symbol->flags, SYM_SECTION_SYM);
    EXPECT_EQ(s->symbol->value, 0u);
    EXPECT_EQ(s->symbol->owner, aobx.get());
    EXPECT_EQ(obx_get_section_by_name(aobx.get(), s->name), s);
  }
  EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".rodata"), nullptr);
}

TEST(Sections, NameIsNotCopied) {
  obx_ptr aobx = make_obx();
  // Static, so that the string outlives the section. The section keeps the caller's pointer, so
  // whoever makes a section must keep its name alive and unchanged.
  static const char name[] = ".mine";
  obx_section* sec = obx_make_section(aobx.get(), name);
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(sec->name, name);
}

TEST(Sections, ExistingNameThroughEachCreator) {
  obx_ptr aobx = make_obx();
  obx_section* text = obx_make_section(aobx.get(), ".text");
  ASSERT_NE(text, nullptr);
  // Reset after the first creation, so that the next count covers only the repeated request.
  fake.hook_calls = 0;

  // For a name already in use this creator returns the existing section and does not run the hook
  // again. The next two creators refuse the name instead.
  EXPECT_EQ(obx_make_section_old_way(aobx.get(), ".text"), text);
  EXPECT_EQ(fake.hook_calls, 0);
  EXPECT_EQ(obx_make_section(aobx.get(), ".text"), nullptr);
  EXPECT_EQ(obx_make_section_with_flags(aobx.get(), ".text", SEC_CODE), nullptr);
  EXPECT_EQ(aobx->section_count, 1u);
  // The refused call with SEC_CODE must not have left its flags on the existing section.
  EXPECT_EQ(text->flags, 0u);

  obx_section* again = obx_make_section_anyway_with_flags(aobx.get(), ".text", SEC_DATA);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, text);
  EXPECT_EQ(again->flags, SEC_DATA);
  EXPECT_EQ(again->id, text->id + 1);
  EXPECT_EQ(aobx->section_count, 2u);
}

TEST(Sections, NamesakesAreReachedInChainOrder) {
  obx_ptr aobx = make_obx();
  obx_section* a = obx_make_section_anyway(aobx.get(), ".text");
  obx_section* b = obx_make_section_anyway(aobx.get(), ".text");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->id, a->id + 1);
  // Lookup by name gives the first section made, and the next-by-name call steps from there
  // through the others until it returns null.
  EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".text"), a);
  EXPECT_EQ(obx_get_next_section_by_name(a), b);
  EXPECT_EQ(obx_get_next_section_by_name(b), nullptr);

  // A later namesake is linked directly behind the first of its name.
  obx_section* c = obx_make_section_anyway(aobx.get(), ".text");
  // The chain was a, b and is now a, c, b. After the first section, namesakes thus come newest
  // first, so callers cannot take the chain for creation order.
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".text"), a);
  EXPECT_EQ(obx_get_next_section_by_name(a), c);
  EXPECT_EQ(obx_get_next_section_by_name(c), b);
  EXPECT_EQ(obx_get_next_section_by_name(b), nullptr);
  // The list keeps creation order whatever the chain order.
  EXPECT_EQ(section_list(aobx.get()), (std::vector<obx_section*>{a, b, c}));
  // A standard section may be passed as well; it has no next namesake.
  EXPECT_EQ(obx_get_next_section_by_name(obx_abs_section_ptr), nullptr);
}

// Finds a name that falls in the same bucket of the section table as key.
std::string bucket_mate(const obx* aobx, const char* key) {
  // The same reduction the table uses, hash modulo the current size. The result is only good until
  // the table grows, so a test must use it before adding many sections.
  const uint64_t want = obx_hash_hash(key, nullptr) % aobx->section_table.size;
  // There is no upper limit: the names .s0, .s1 and so on are tried until one lands in the wanted
  // bucket. The key itself is passed over, since it would match trivially.
  for (int i = 0;; ++i) {
    std::string candidate = ".s" + std::to_string(i);
    if (obx_hash_hash(candidate.c_str(), nullptr) % aobx->section_table.size == want &&
        candidate != key)
      return candidate;
  }
}

TEST(Sections, LookupsSkipOtherNamesInTheSameBucket) {
  obx_ptr aobx = make_obx();
  const std::string mate = bucket_mate(aobx.get(), ".text");
  // Made first, so it ends up behind .text in the bucket.
  obx_section* other =
      obx_make_section_with_flags(aobx.get(), mate.c_str(), SEC_LINKER_CREATED);
  obx_section* text = obx_make_section(aobx.get(), ".text");
  ASSERT_NE(other, nullptr);
  ASSERT_NE(text, nullptr);
  // Checks the setup the rest of the test rests on: .text must head its bucket, with the other
  // name behind it. If the order were different, a walk starting at .text would not meet the
  // foreign name and the checks below would prove nothing.
  ASSERT_EQ(&reinterpret_cast<section_hash_entry*>(
                 aobx->section_table.table[obx_hash_hash(".text", nullptr) %
                                           aobx->section_table.size])
                 ->section,
            text);

  EXPECT_EQ(obx_get_next_section_by_name(text), nullptr);
  // The section behind .text in the bucket has SEC_LINKER_CREATED and .text has not. A lookup that
  // tested the flag without comparing names would return the wrong section here.
  EXPECT_EQ(obx_get_linker_section(aobx.get(), ".text"), nullptr);
  EXPECT_EQ(obx_get_linker_section(aobx.get(), mate.c_str()), other);
  // The predicate always declines, so the search has to go on to the end of the bucket. One call
  // means the predicate was offered .text and not its bucket mate.
  int calls = 0;
  auto count_all = [](obx*, obx_section*, void* data) {
    ++*static_cast<int*>(data);
    return false;
  };
  EXPECT_EQ(obx_get_section_by_name_if(aobx.get(), ".text", count_all, &calls), nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(Sections, LinkerSectionAndPredicateAmongNamesakes) {
  obx_ptr aobx = make_obx();
  obx_section* first = obx_make_section_anyway_with_flags(aobx.get(), ".got", SEC_ALLOC);
  // The flagged section is deliberately the second of its name, so the linker lookup has to pass
  // over the first one to find it.
  obx_section* made =
      obx_make_section_anyway_with_flags(aobx.get(), ".got", SEC_ALLOC | SEC_LINKER_CREATED);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(obx_get_linker_section(aobx.get(), ".got"), made);
  EXPECT_EQ(obx_get_linker_section(aobx.get(), ".plt"), nullptr);

  // Travels through the untyped data argument. It carries the descriptor the predicate should be
  // given and the flag to look for, and collects the sections offered in order.
  struct probe {
    obx* aobx;
    uint32_t want;
    std::vector<obx_section*> seen;
  } p{aobx.get(), SEC_LINKER_CREATED, {}};
  auto pred = [](obx* a, obx_section* s, void* data) {
    auto* pp = static_cast<probe*>(data);
    EXPECT_EQ(a, pp->aobx);
    pp->seen.push_back(s);
    return (s->flags & pp->want) != 0;
  };
  EXPECT_EQ(obx_get_section_by_name_if(aobx.get(), ".got", pred, &p), made);
  EXPECT_EQ(p.seen, (std::vector<obx_section*>{first, made}));
  // Neither section has SEC_CODE, so the predicate declines both and the search returns null after
  // visiting the two of them.
  p.want = SEC_CODE;
  p.seen.clear();
  EXPECT_EQ(obx_get_section_by_name_if(aobx.get(), ".got", pred, &p), nullptr);
  EXPECT_EQ(p.seen.size(), 2u);
  EXPECT_EQ(obx_get_section_by_name_if(aobx.get(), ".none", pred, &p), nullptr);
}

TEST(Sections, NamesakesStayTogetherWhenTheTableGrows) {
  obx_ptr aobx = make_obx();
  // Remembered to prove later that the table really grew; without growth the order checks at the
  // end would show nothing new.
  const uint32_t buckets = aobx->section_table.size;
  obx_section* a = obx_make_section_anyway(aobx.get(), ".text");
  obx_section* b = obx_make_section_anyway(aobx.get(), ".text");
  std::vector<std::string> names;
  names.reserve(400);
  for (int i = 0; i < 400; ++i) names.push_back(".n" + std::to_string(i));
  // All names are built before the first section is made. Sections keep the pointer they are
  // given, and adding to the vector of strings later could move the characters.
  for (const std::string& n : names) ASSERT_NE(obx_make_section(aobx.get(), n.c_str()), nullptr);
  EXPECT_GT(aobx->section_table.size, buckets);
  EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".text"), a);
  EXPECT_EQ(obx_get_next_section_by_name(a), b);
  // The two .text sections take indexes 0 and 1, so .n0 gets 2 and .n399 gets 401.
  EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".n399")->index, 401);
}

// A section whose hook failed must not be found, nor returned later.
TEST(Sections, FailedCreationLeavesNoTrace) {
  struct creator {
    const char* what;
    obx_section* (*make)(obx*, const char*);
  } const creators[] = {
      {"old_way", obx_make_section_old_way},
      {"make", obx_make_section},
      {"anyway", obx_make_section_anyway},
  };
  for (const creator& c : creators) {
    SCOPED_TRACE(c.what);
    obx_ptr aobx = make_obx();
    // The id the first section would get. A failed creation must not use it up, so the retry below
    // has to receive this same number.
    const int32_t id = section_id;
    fake.hook_fails = true;
    EXPECT_EQ(c.make(aobx.get(), ".bad"), nullptr);
    EXPECT_EQ(section_id, id);
    EXPECT_EQ(aobx->section_count, 0u);
    EXPECT_EQ(aobx->sections, nullptr);
    EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".bad"), nullptr);

    fake.hook_fails = false;
    // The retry uses the same name on the same descriptor. An entry left behind by the failure
    // would show differently in each creator: old_way would return the unfinished section, make
    // would refuse the name, and anyway would chain a second namesake.
    obx_section* sec = c.make(aobx.get(), ".bad");
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->index, 0);
    EXPECT_EQ(sec->id, id);
    EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".bad"), sec);
    EXPECT_EQ(obx_get_next_section_by_name(sec), nullptr);
  }
}

TEST(Sections, FailedNamesakeIsNotChained) {
  obx_ptr aobx = make_obx();
  obx_section* text = obx_make_section(aobx.get(), ".text");
  ASSERT_NE(text, nullptr);
  // Switched on only now, so that the first .text is complete and just the namesake fails.
  fake.hook_fails = true;
  EXPECT_EQ(obx_make_section_anyway(aobx.get(), ".text"), nullptr);
  EXPECT_EQ(obx_get_next_section_by_name(text), nullptr);
  EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".text"), text);
  EXPECT_EQ(section_list(aobx.get()), std::vector<obx_section*>{text});
}

TEST(Sections, RenameKeepsThePlaceInTheList) {
  obx_ptr aobx = make_obx();
  obx_section* a = obx_make_section(aobx.get(), ".a");
  obx_section* b = obx_make_section(aobx.get(), ".b");
  obx_section* c = obx_make_section(aobx.get(), ".c");
  static const char newname[] = ".renamed";
  obx_rename_section(aobx.get(), b, newname);
  // An address comparison: renaming keeps the caller's pointer just as creation does, which is why
  // the new name is static.
  EXPECT_EQ(b->name, newname);
  EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".renamed"), b);
  EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".b"), nullptr);
  EXPECT_EQ(section_list(aobx.get()), (std::vector<obx_section*>{a, b, c}));
  // The old name is free again.
  obx_section* b2 = obx_make_section(aobx.get(), ".b");
  ASSERT_NE(b2, nullptr);
  // The name left behind leads to a new section, not back to the renamed one.
  EXPECT_NE(b2, b);
}

TEST(Sections, ListClearForgetsEverything) {
  obx_ptr aobx = make_obx();
  ASSERT_NE(obx_make_section(aobx.get(), ".a"), nullptr);
  ASSERT_NE(obx_make_section(aobx.get(), ".b"), nullptr);
  // Clearing empties the list and makes the names unfindable but does not lower the table's entry
  // count, so that count cannot serve as the number of live sections.
  const uint32_t entries = aobx->section_table.count;
  obx_section_list_clear(aobx.get());
  EXPECT_EQ(aobx->sections, nullptr);
  EXPECT_EQ(aobx->section_last, nullptr);
  EXPECT_EQ(aobx->section_count, 0u);
  EXPECT_EQ(aobx->section_table.count, entries);
  EXPECT_EQ(obx_get_section_by_name(aobx.get(), ".a"), nullptr);
  // A cleared name can be used again even by the creator that refuses existing names, and
  // numbering restarts at index 0.
  obx_section* again = obx_make_section(aobx.get(), ".a");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->index, 0);
  EXPECT_EQ(aobx->sections, again);
}

TEST(Sections, MapAndFindWalkInListOrder) {
  obx_ptr aobx = make_obx();
  std::vector<obx_section*> made;
  // The names are in descending order, so a walk sorted by name would not pass for list order.
  for (const char* n : {".z", ".y", ".x"}) made.push_back(obx_make_section(aobx.get(), n));
  std::vector<obx_section*> seen;
  obx_map_over_sections(
      aobx.get(),
      [](obx*, obx_section* s, void* data) {
        static_cast<std::vector<obx_section*>*>(data)->push_back(s);
      },
      &seen);
  EXPECT_EQ(seen, made);

  auto is_y = [](obx*, obx_section* s, void* data) {
    return std::strcmp(s->name, static_cast<const char*>(data)) == 0;
  };
  // The data argument is a plain void pointer, so the cast only removes const; the predicate reads
  // the string and does not change it.
  EXPECT_EQ(obx_sections_find_if(aobx.get(), is_y, const_cast<char*>(".y")), made[1]);
  EXPECT_EQ(obx_sections_find_if(aobx.get(), is_y, const_cast<char*>(".w")), nullptr);
}

TEST(SectionsDeathTest, MapOverSectionsWithAWrongCountAborts) {
  obx_ptr aobx = make_obx();
  ASSERT_NE(obx_make_section(aobx.get(), ".a"), nullptr);
  // One section is linked but two are claimed. The walk compares what it visited with the count
  // and ends the process on a mismatch.
  aobx->section_count = 2;
  // EXPECT_EXIT runs the statement in a child process and matches the text against its error
  // output, so this process goes on unharmed. The expected text includes the reported position and
  // has to change along with it.
  EXPECT_EXIT(obx_map_over_sections(aobx.get(), [](obx*, obx_section*, void*) {}, nullptr),
              testing::ExitedWithCode(1), "obx/section line 1332");
  // Puts the true count back before the descriptor is destroyed at the end of the test.
  aobx->section_count = 1;
}

TEST(Sections, UniqueNames) {
  // With a counter the search starts at its value and leaves it one past the number used: with
  // .text.5 taken and the counter at 5, it tries 5, settles on 6 and stores 7. Without a counter
  // it starts at 1. Negative values are accepted, and INT_MIN gives the longest suffix an int can
  // produce.
  const struct {
    std::vector<const char*> existing;
    bool with_counter;
    int counter;
    const char* expect;
    int counter_after;
  } rows[] = {
      {{".text.5"}, true, 5, ".text.6", 7},
      {{}, true, 5, ".text.5", 6},
      {{}, false, 0, ".text.1", 0},
      {{".text.1", ".text.2"}, false, 0, ".text.3", 0},
      {{".text"}, true, 0, ".text.0", 1},
      {{}, true, 999999, ".text.999999", 1000000},
      {{}, true, -12, ".text.-12", -11},
      {{}, true, INT_MIN, ".text.-2147483648", INT_MIN + 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.expect);
    obx_ptr aobx = make_obx();
    for (const char* n : r.existing) ASSERT_NE(obx_make_section(aobx.get(), n), nullptr);
    int counter = r.counter;
    char* name = obx_get_unique_section_name(aobx.get(), ".text", r.with_counter ? &counter : nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, r.expect);
    if (r.with_counter) EXPECT_EQ(counter, r.counter_after);
    // The name is only found, not reserved: no section has it until the caller makes one.
    EXPECT_EQ(obx_get_section_by_name(aobx.get(), name), nullptr);
    // The caller owns the returned string and releases it with free.
    std::free(name);
  }
}

TEST(SectionsDeathTest, UniqueNameBeyondAMillionAborts) {
  obx_ptr aobx = make_obx();
  // The first number refused. 999999 still works in the table above and leaves the counter at
  // exactly this value, so one more call with that counter would end the process.
  int counter = 1000000;
  EXPECT_EXIT(obx_get_unique_section_name(aobx.get(), ".text", &counter),
              testing::ExitedWithCode(1), "obx/section line 1008");
}

// Once contents are being written, the section layout is fixed.
TEST(Sections, OutputBegunRefusesChanges) {
  obx_ptr aobx = make_obx();
  obx_section* sec = obx_make_section_with_flags(aobx.get(), ".data", SEC_HAS_CONTENTS);
  ASSERT_NE(sec, nullptr);
  ASSERT_TRUE(obx_set_section_size(aobx.get(), sec, 8));
  EXPECT_EQ(sec->size, 8u);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // Writing 4 of the 8 bytes is enough: the first successful write of any part fixes the layout of
  // the whole descriptor.
  ASSERT_TRUE(obx_set_section_contents(aobx.get(), sec, bytes, 0, 4));
  EXPECT_EQ(aobx->output_begun, 1u);

  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_set_section_size(aobx.get(), sec, 16));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_EQ(sec->size, 8u);

  // Every creator must refuse, even the one that would only hand out a shared standard record. The
  // lambdas capture nothing, so they convert to the plain function pointer and bring the creators
  // that take flags to the same signature.
  struct creator {
    const char* what;
    obx_section* (*make)(obx*, const char*);
  } const creators[] = {
      {"old_way", obx_make_section_old_way},
      {"old_way standard", [](obx* a, const char*) { return obx_make_section_old_way(a, "*ABS*"); }},
      {"make", obx_make_section},
      {"anyway", obx_make_section_anyway},
      {"with_flags", [](obx* a, const char* n) { return obx_make_section_with_flags(a, n, 0); }},
      {"anyway_with_flags",
       [](obx* a, const char* n) { return obx_make_section_anyway_with_flags(a, n, 0); }},
  };
  for (const creator& c : creators) {
    SCOPED_TRACE(c.what);
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(c.make(aobx.get(), ".late"), nullptr);
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  }
  // The single call belongs to .data, made before the write. The refused creations stop before
  // reaching the hook.
  EXPECT_EQ(fake.hook_calls, 1);
  EXPECT_EQ(aobx->section_count, 1u);
}

TEST(SectionContents, WriteBoundsAndDirection) {
  constexpr int64_t big = INT64_MAX;
  // The section is 16 bytes long. In "sum wraps", 8 + (UINT64_MAX - 4) comes to 3 in 64 bits,
  // which a plain test of offset plus count against 16 would let through; a negative offset of -1
  // with count 1 would likewise wrap to 0.
  const struct {
    const char* what;
    uint32_t flags;
    obx_direction direction;
    file_ptr offset;
    obx_size_type count;
    bool ok;
    obx_error error;
  } rows[] = {
      {"whole section", SEC_HAS_CONTENTS, OBX_DIR_WRITE, 0, 16, true, obx_error_no_error},
      {"tail", SEC_HAS_CONTENTS, OBX_DIR_WRITE, 12, 4, true, obx_error_no_error},
      {"empty at end", SEC_HAS_CONTENTS, OBX_DIR_WRITE, 16, 0, true, obx_error_no_error},
      {"both directions", SEC_HAS_CONTENTS, OBX_DIR_BOTH, 0, 1, true, obx_error_no_error},
      {"no contents", SEC_ALLOC, OBX_DIR_WRITE, 0, 1, false, obx_error_no_contents},
      {"one past end", SEC_HAS_CONTENTS, OBX_DIR_WRITE, 13, 4, false, obx_error_bad_value},
      {"offset beyond", SEC_HAS_CONTENTS, OBX_DIR_WRITE, 17, 0, false, obx_error_bad_value},
      {"count beyond", SEC_HAS_CONTENTS, OBX_DIR_WRITE, 0, 17, false, obx_error_bad_value},
      {"sum wraps", SEC_HAS_CONTENTS, OBX_DIR_WRITE, 8, UINT64_MAX - 4, false,
       obx_error_bad_value},
      {"huge offset", SEC_HAS_CONTENTS, OBX_DIR_WRITE, big, 2, false, obx_error_bad_value},
      {"negative offset", SEC_HAS_CONTENTS, OBX_DIR_WRITE, -1, 1, false, obx_error_bad_value},
      {"read only", SEC_HAS_CONTENTS, OBX_DIR_READ, 0, 1, false, obx_error_invalid_operation},
      {"no direction", SEC_HAS_CONTENTS, OBX_DIR_NONE, 0, 1, false,
       obx_error_invalid_operation},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    obx_ptr aobx = make_obx(r.direction);
    obx_section* sec = obx_make_section_with_flags(aobx.get(), ".data", r.flags);
    ASSERT_NE(sec, nullptr);
    sec->size = 16;
    // Larger than the section but far smaller than the count in "sum wraps", so a bad request has
    // to be turned down before any source byte is read.
    std::vector<uint8_t> src(32, 0x11);
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(obx_set_section_contents(aobx.get(), sec, src.data(), r.offset, r.count), r.ok);
    EXPECT_EQ(obx_get_error(), r.error);
    // A refused request must not reach the target, nor mark output as begun; otherwise a mere bad
    // argument would freeze the layout.
    EXPECT_EQ(fake.set_contents_calls, r.ok ? 1 : 0);
    EXPECT_EQ(aobx->output_begun, r.ok ? 1u : 0u);
    if (r.ok) {
      EXPECT_EQ(fake.last_offset, r.offset);
      EXPECT_EQ(fake.last_count, r.count);
    }
  }
}

TEST(SectionContents, WriteCopiesIntoHeldContents) {
  obx_ptr aobx = make_obx();
  obx_section* sec = obx_make_section_with_flags(aobx.get(), ".data", SEC_HAS_CONTENTS);
  ASSERT_NE(sec, nullptr);
  uint8_t held[8] = {};
  sec->contents = held;
  sec->size = sizeof held;
  const uint8_t src[3] = {7, 8, 9};
  // Three bytes at offset 4 land in held[4] to held[6]; the bytes around them stay zero.
  ASSERT_TRUE(obx_set_section_contents(aobx.get(), sec, src, 4, 3));
  EXPECT_EQ(std::vector<uint8_t>(held, held + 8), (std::vector<uint8_t>{0, 0, 0, 0, 7, 8, 9, 0}));
  // Writing the held bytes themselves is no copy, just the target write.
  ASSERT_TRUE(obx_set_section_contents(aobx.get(), sec, held + 2, 2, 4));
  // Both writes reached the target, so updating the held contents comes in addition to the target
  // write and does not replace it.
  EXPECT_EQ(fake.set_contents_calls, 2);
  EXPECT_EQ(std::vector<uint8_t>(held, held + 8), (std::vector<uint8_t>{0, 0, 0, 0, 7, 8, 9, 0}));
}

TEST(SectionContents, FailedTargetWriteDoesNotBeginOutput) {
  obx_ptr aobx = make_obx();
  obx_section* sec = obx_make_section_with_flags(aobx.get(), ".data", SEC_HAS_CONTENTS);
  ASSERT_NE(sec, nullptr);
  sec->size = 4;
  fake.set_contents_result = false;
  const uint8_t src[4] = {};
  EXPECT_FALSE(obx_set_section_contents(aobx.get(), sec, src, 0, 4));
  EXPECT_EQ(aobx->output_begun, 0u);
  // As output did not begin, the size may still be changed after the failed write.
  EXPECT_TRUE(obx_set_section_size(aobx.get(), sec, 8));
}

TEST(SectionContents, ReadBoundsAndSources) {
  // Where the bytes of a row are expected to come from. The value none covers refused reads and
  // also the valid read of zero bytes, which succeeds without asking the target.
  enum source { none, zeros, target, memory };
  // The size is 0x20 throughout, and a raw_size of 0 means that size is the limit. With raw_size
  // 0x40, a read at 0x3f of 2 bytes ends at 0x41 and fails. In "sum wraps", 0x10 + (UINT64_MAX -
  // 8) comes to 7, which would look in range. Sections without contents read as zeros but keep
  // their bounds: 0x1c + 8 is 0x24 and is refused.
  const struct {
    const char* what;
    uint32_t flags;
    obx_direction direction;
    obx_size_type raw_size;
    file_ptr offset;
    obx_size_type count;
    bool ok;
    obx_error error;
    source from;
  } rows[] = {
      {"whole", SEC_HAS_CONTENTS, OBX_DIR_READ, 0, 0, 0x20, true, obx_error_no_error, target},
      {"zero at end", SEC_HAS_CONTENTS, OBX_DIR_READ, 0, 0x20, 0, true, obx_error_no_error, none},
      {"one at end", SEC_HAS_CONTENTS, OBX_DIR_READ, 0, 0x20, 1, false, obx_error_bad_value,
       none},
      {"sum wraps", SEC_HAS_CONTENTS, OBX_DIR_READ, 0, 0x10, UINT64_MAX - 8, false,
       obx_error_bad_value, none},
      {"negative offset", SEC_HAS_CONTENTS, OBX_DIR_READ, 0, -4, 4, false, obx_error_bad_value,
       none},
      {"no contents", SEC_ALLOC, OBX_DIR_READ, 0, 4, 8, true, obx_error_no_error, zeros},
      {"no contents, beyond", SEC_ALLOC, OBX_DIR_READ, 0, 0x1c, 8, false, obx_error_bad_value,
       none},
      {"constructor", SEC_HAS_CONTENTS | SEC_CONSTRUCTOR, OBX_DIR_READ, 0, 0, 8, true,
       obx_error_no_error, zeros},
      {"in memory", SEC_HAS_CONTENTS | SEC_IN_MEMORY, OBX_DIR_READ, 0, 2, 4, true,
       obx_error_no_error, memory},
      // The size as read bounds readers in every direction but write.
      {"raw size, read", SEC_HAS_CONTENTS, OBX_DIR_READ, 0x40, 0, 0x40, true, obx_error_no_error,
       target},
      {"raw size, both", SEC_HAS_CONTENTS, OBX_DIR_BOTH, 0x40, 0, 0x40, true, obx_error_no_error,
       target},
      {"raw size, none", SEC_HAS_CONTENTS, OBX_DIR_NONE, 0x40, 0, 0x40, true, obx_error_no_error,
       target},
      {"raw size, past it", SEC_HAS_CONTENTS, OBX_DIR_READ, 0x40, 0x3f, 2, false,
       obx_error_bad_value, none},
      {"raw size, write", SEC_HAS_CONTENTS, OBX_DIR_WRITE, 0x40, 0, 0x40, false,
       obx_error_bad_value, none},
      {"size, write", SEC_HAS_CONTENTS, OBX_DIR_WRITE, 0x40, 0, 0x20, true, obx_error_no_error,
       target},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    obx_ptr aobx = make_obx(r.direction);
    obx_section* sec = obx_make_section_with_flags(aobx.get(), ".data", r.flags);
    ASSERT_NE(sec, nullptr);
    sec->size = 0x20;
    sec->raw_size = r.raw_size;
    uint8_t held[0x20];
    // The values 1 to 32 include neither 0, 0x5a nor 0xee, so each output byte shows by itself
    // which source it came from.
    for (int i = 0; i < 0x20; ++i) held[i] = static_cast<uint8_t>(i + 1);
    if ((r.flags & SEC_IN_MEMORY) != 0) sec->contents = held;

    // As large as the longest accepted read, and filled with a marker that no source produces, so
    // that writes past the requested count show up.
    std::vector<uint8_t> out(0x40, 0xee);
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(obx_get_section_contents(aobx.get(), sec, out.data(), r.offset, r.count), r.ok);
    EXPECT_EQ(obx_get_error(), r.error);
    EXPECT_EQ(fake.get_contents_calls, r.from == target ? 1 : 0);
    const size_t n = r.ok ? r.count : 0;
    for (size_t i = 0; i < n; ++i) {
      uint8_t want = 0;
      if (r.from == target) want = 0x5a;
      // The read offset applies to held contents as well: offset 2 and count 4 give the values 3,
      // 4, 5 and 6.
      if (r.from == memory) want = held[r.offset + i];
      ASSERT_EQ(out[i], want) << "byte " << i;
    }
    // For a refused read n is 0, so this covers the whole buffer: a failure must leave the output
    // untouched.
    for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 0xee) << "byte " << i;
    if (r.from == target) {
      EXPECT_EQ(fake.last_offset, r.offset);
      EXPECT_EQ(fake.last_count, r.count);
    }
  }
}

TEST(SectionContents, InMemoryWithoutContentsFails) {
  obx_ptr aobx = make_obx(OBX_DIR_READ);
  obx_section* sec =
      obx_make_section_with_flags(aobx.get(), ".data", SEC_HAS_CONTENTS | SEC_IN_MEMORY);
  ASSERT_NE(sec, nullptr);
  sec->size = 4;
  uint8_t out[4];
  obx_set_error(obx_error_no_error);
  // The flag says the bytes are in memory but contents was never set. The read fails without
  // turning to the target, and it also removes SEC_IN_MEMORY from the section.
  EXPECT_FALSE(obx_get_section_contents(aobx.get(), sec, out, 0, 4));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_EQ(sec->flags & SEC_IN_MEMORY, 0u);
  EXPECT_EQ(fake.get_contents_calls, 0);
}

TEST(SectionContents, MallocAndGetSection) {
  obx_ptr aobx = make_obx(OBX_DIR_READ);
  obx_section* sec =
      obx_make_section_with_flags(aobx.get(), ".data", SEC_HAS_CONTENTS | SEC_IN_MEMORY);
  ASSERT_NE(sec, nullptr);
  uint8_t held[4] = {9, 8, 7, 6};
  sec->contents = held;
  sec->size = 4;
  uint8_t dummy = 0;
  // Starts at a byte that did not come from malloc, so the call must simply overwrite the pointer
  // and not free or resize what it held.
  uint8_t* buf = &dummy;
  ASSERT_TRUE(obx_malloc_and_get_section(aobx.get(), sec, &buf));
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
  // The buffer is a separate heap copy that the caller frees; held is a local array and could not
  // be passed to free.
  std::free(buf);
}

}  // namespace
