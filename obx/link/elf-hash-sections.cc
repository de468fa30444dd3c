// The .hash and .gnu.hash sections of a dynamic link.
//
// The bucket count trades the size of the table against the length of the
// chains. By default it comes from a short table of primes, which keeps the
// link linear; with optimize_link every count from a quarter to twice the
// number of symbols is tried, each costed by the words the table takes plus
// the sum of the squared chain lengths, scaled up once the table outgrows a
// page, and the search gives up after 100 candidates without a better one.
// .gnu.hash never takes a multiple of 32 buckets, whose bucket index would
// share its low bits with the Bloom word index.
//
// .gnu.hash needs each bucket's symbols as one run of .dynsym with the
// hashed symbols last, so its second walk gives them new numbers; the
// unhashed symbols above the lowest hashed index close up the gap that
// leaves.
#include "obx/link/elf-hash-sections.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

// Each sizing entry point walks the link's symbol table once to collect name hashes, hands them to
// compute_bucket_count, and then lays out its section in memory taken from the dynamic object. The
// walk steps share a state record, and a failing step both sets the record's error flag and stops
// the walk, so the caller tests the flag afterwards. The .gnu.hash path goes on to size the Bloom
// filter, give each bucket a range of indices, write header and buckets, and walk again to fill
// chains and filter while renumbering. Section contents and size are set last, so a failed sizing
// leaves both as they were.
const uint64_t elf_buckets[] = {1,    3,    17,   37,   67,   97,    131,   197,  263,
                                521,  1031, 2053, 4099, 8209, 16411, 32771, 0};
// The last of the 17 entries is the 0 that ends the loop in compute_bucket_count; a table without
// it would be read past its end.
static_assert(sizeof(elf_buckets) / sizeof(elf_buckets[0]) == 17);

namespace {

constexpr const char* sizing_function = "obx_elf_size_dynsym_hash_dynstr";

elf_link_hash_symbol* as_elf(obx_link_hash_symbol* h) {
  return reinterpret_cast<elf_link_hash_symbol*>(h);
}

bool fail(obx_error code) {
  obx_set_error(code);
  return false;
}

// The name a table hashes: the symbol's, without its version. Non-null
// *copy is host memory for the caller to free; null result: out of memory.
const char* hashed_name(const elf_link_hash_symbol* h, char** copy) {
  *copy = nullptr;
  const char* name = h->root.root.string;
  // The first '@' ends the name, so "bar@@V2" and "baz@V1@x" hash as "bar" and "baz".
  const char* at = std::strchr(name, '@');
  // The common case allocates nothing: the result is the symbol's own string and *copy stays null,
  // so callers can free the copy either way.
  if (at == nullptr) return name;
  const size_t len = static_cast<size_t>(at - name);
  *copy = static_cast<char*>(obx_malloc(len + 1));
  if (*copy == nullptr) return nullptr;
  std::memcpy(*copy, name, len);
  (*copy)[len] = '\0';
  return *copy;
}

// Without a record or a hook every symbol counts as hashed. Both .gnu.hash walks ask this same
// question and must get the same answer, or the per-bucket counts no longer fit the symbols met.
bool is_hashed(const elf_backend_record* bed, elf_link_hash_symbol* h) {
  return bed == nullptr || bed->hash_symbol == nullptr || bed->hash_symbol(h);
}

// An integer of the given width in bytes, in the output's data order.
void put_word(obx* output, uint64_t width, uint64_t value, uint8_t* where) {
  switch (width) {
    case 1: *where = static_cast<uint8_t>(value); break;
    case 2: output->target->data_put16(value, where); break;
    case 4: output->target->data_put32(value, where); break;
    case 8: output->target->data_put64(value, where); break;
    default: _obx_abort(__FILE__, __LINE__, sizing_function);
  }
}

// Rounds down: 6 gives 2 and 8 gives 3. An argument of 0 gives 0, the same as 1.
uint64_t floor_log2(uint64_t n) {
  uint64_t log = 0;
  while (n >>= 1) ++log;
  return log;
}

// The linker-made section of the dynamic object; its absence is a
// consistency report, and the sizing stops rather than write nowhere.
obx_section* linker_section(const elf_link_hash_table* htab, const char* name) {
  obx_section* s =
      htab->dynamic_object != nullptr ? obx_get_linker_section(htab->dynamic_object, name) : nullptr;
  if (s == nullptr) {
    OBX_FAIL();
    obx_set_error(obx_error_invalid_operation);
  }
  return s;
}

}  // namespace

// Keeps out symbols a lookup in this object could not resolve to a definition: forced local,
// undefined, or defined in a section that has no place in the output. Other kinds, such as common,
// are let in.
bool _obx_elf_hash_symbol(elf_link_hash_symbol* h) {
  if (h->forced_local) return false;
  switch (h->root.kind) {
    case obx_link_hash_undefined:
    case obx_link_hash_undefweak:
      return false;
    case obx_link_hash_defined:
    case obx_link_hash_defweak:
      return h->root.def_section != nullptr && h->root.def_section->output_section != nullptr;
    default:
      return true;
  }
}

bool elf_collect_hash_codes(obx_link_hash_symbol* hp, void* data) {
  auto* state = static_cast<sysv_hash_state*>(data);
  elf_link_hash_symbol* h = as_elf(hp);
  // An index of -1 means the symbol is not in .dynsym; true is returned to go on with the walk.
  if (h->dynamic_index == -1) return true;
  char* copy;
  const char* name = hashed_name(h, &copy);
  if (name == nullptr) {
    state->error = true;
    return false;
  }
  // The capacity is the dynamic symbol count, so this holds only if more symbols carry an index
  // than were numbered. The test must precede the store below.
  if (state->count >= state->capacity) {
    // More dynamic symbols than the table counts.
    std::free(copy);
    OBX_FAIL();
    state->error = true;
    return fail(obx_error_bad_value);
  }
  const uint64_t hash = obx_elf_hash(name);
  std::free(copy);
  state->hash_codes[state->count++] = hash;
  h->elf_hash_value = hash;
  return true;
}

bool elf_collect_gnu_hash_codes(obx_link_hash_symbol* hp, void* data) {
  auto* state = static_cast<bloom_hash_state*>(data);
  elf_link_hash_symbol* h = as_elf(hp);
  if (h->dynamic_index == -1 || !is_hashed(state->bed, h)) return true;
  char* copy;
  const char* name = hashed_name(h, &copy);
  if (name == nullptr) {
    state->error = true;
    return false;
  }
  // The index is tested as well as the count because it subscripts hash_values. A negative index
  // other than -1 turns into a huge unsigned value and fails the same test.
  const uint64_t index = static_cast<uint64_t>(h->dynamic_index);
  if (state->nsyms >= state->capacity || index >= state->capacity) {
    std::free(copy);
    OBX_FAIL();
    state->error = true;
    return fail(obx_error_bad_value);
  }
  const uint64_t hash = obx_elf_gnu_hash(name);
  std::free(copy);
  // The hash is stored twice: densely for choosing and counting buckets, and by provisional index
  // so the second walk can find it without hashing the name again.
  state->hash_codes[state->nsyms++] = hash;
  state->hash_values[index] = hash;
  if (state->min_dynamic_index == -1 || state->min_dynamic_index > h->dynamic_index)
    state->min_dynamic_index = h->dynamic_index;
  return true;
}

bool elf_renumber_gnu_hash_syms(obx_link_hash_symbol* hp, void* data) {
  auto* state = static_cast<bloom_hash_state*>(data);
  elf_link_hash_symbol* h = as_elf(hp);
  if (h->dynamic_index == -1) return true;
  if (!is_hashed(state->bed, h)) {
    // Unhashed symbols below the lowest hashed index keep their numbers. The others are packed
    // from that index upward in walk order: with the lowest hashed index 2 and unhashed symbols at
    // 1, 4 and 8, the first stays and the other two get 2 and 3.
    if (h->dynamic_index >= state->min_dynamic_index) h->dynamic_index = state->local_index++;
    return true;
  }

  // This is still the provisional index, the key under which the first walk stored the hash; it
  // has to be read before the new number is assigned at the end.
  const uint64_t index = static_cast<uint64_t>(h->dynamic_index);
  if (index >= state->capacity) {
    OBX_FAIL();
    state->error = true;
    return fail(obx_error_bad_value);
  }
  const uint64_t hash = state->hash_values[index];
  const uint64_t bucket = hash % state->bucket_count;
  // A symbol met twice, or one the first walk did not count.
  if (state->bucket_remaining[bucket] == 0 || state->bucket_start[bucket] < state->symindx ||
      state->bucket_start[bucket] - state->symindx >= state->nsyms) {
    OBX_FAIL();
    state->error = true;
    return fail(obx_error_bad_value);
  }

  // The word count is a power of two, so the mask acts as a modulo. With 32-bit words, 64 filter
  // bits and shift2 6, hash 101 selects word (101 >> 5) & 1 = 1 and sets bits 101 & 31 = 5 and
  // (101 >> 6) & 31 = 1.
  const uint64_t word = (hash >> state->shift1) & ((state->maskbits >> state->shift1) - 1);
  state->bloom[word] |= (uint64_t{1} << (hash & state->mask)) |
                        (uint64_t{1} << ((hash >> state->shift2) & state->mask));

  // A chain word holds the hash without its lowest bit, which is used as the end mark: it is set
  // on the last symbol of a bucket, when one remains.
  uint64_t chain = hash & ~uint64_t{1};
  if (state->bucket_remaining[bucket] == 1) chain |= 1;
  // Chain words start at the first hashed symbol, so the slot is relative to symindx. It is taken
  // before bucket_start moves on, which keeps chain slot and new dynamic index in step.
  const uint64_t position = state->bucket_start[bucket] - state->symindx;
  state->output->target->data_put32(chain, state->chain_area + position * 4);
  --state->bucket_remaining[bucket];
  h->dynamic_index = static_cast<int64_t>(state->bucket_start[bucket]++);
  return true;
}

uint64_t compute_bucket_count(obx_link_info* info, const uint64_t* hash_codes, uint64_t count,
                              bool gnu_hash) {
  uint64_t best = 1;
  if (!info->optimize_link) {
    // Picks the largest prime not above count: 36 gives 17 because 37 is too many, and 37 gives
    // 37. From 32771 up, the closing 0 ends the loop with the last prime.
    for (size_t i = 0; elf_buckets[i] != 0; ++i) {
      best = elf_buckets[i];
      if (elf_buckets[i + 1] > count) break;
    }
    if (gnu_hash && best < 2) best = 2;
    return best;
  }

  elf_link_hash_table* htab = elf_hash_table(info);
  const elf_backend_record* bed = elf_backend_of(info->output_obx);
  // Only the search needs the link table and back-end record; the fixed table above works without
  // them.
  if (htab == nullptr || bed == nullptr || bed->class_info == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return 0;
  }
  // An unset entry size becomes 1, since the page factor below divides by it.
  const uint64_t entry_size = bed->class_info->hash_entry_size != 0
                                  ? bed->class_info->hash_entry_size
                                  : 1;
  // Keeps count * 2 * 8, the byte size of the counter array, within 64 bits.
  if (count > (~uint64_t{0} >> 5)) {
    obx_set_error(obx_error_no_memory);
    return 0;
  }

  uint64_t minsize = count / 4;
  if (minsize == 0) minsize = 1;
  const uint64_t maxsize = count * 2;
  // The loop stops short of maxsize, so this is the answer when no candidate is tried. One symbol
  // with gnu_hash has both bounds at 2 and yields 2.
  best = maxsize;
  if (gnu_hash) {
    if (minsize < 2) minsize = 2;
    // The fallback must obey the multiple-of-32 rule too: 16 symbols give a maximum of 32, so it
    // becomes 33.
    if (maxsize % 32 == 0) best = maxsize + 1;
  }

  // No candidate needs counters when there are no symbols; an empty array
  // is not a failure.
  uint64_t* counts = nullptr;
  if (maxsize != 0) {
    counts = static_cast<uint64_t*>(obx_malloc(maxsize * sizeof(uint64_t)));
    if (counts == nullptr) return 0;
  }

  uint64_t best_cost = ~uint64_t{0};
  uint32_t no_improvement = 0;
  for (uint64_t i = minsize; i < maxsize; ++i) {
    if (gnu_hash && i % 32 == 0) continue;
    std::memset(counts, 0, i * sizeof(uint64_t));
    for (uint64_t j = 0; j < count; ++j) ++counts[hash_codes[j] % i];

    // This term is the same for every candidate before scaling; the squared chain lengths and the
    // page factor make the difference.
    uint64_t cost = (htab->dynamic_symbol_count + 2) * entry_size;
    for (uint64_t j = 0; j < i; ++j) cost += counts[j] * counts[j];
    // With 4-byte entries a page holds 1024 buckets: 1023 buckets give factor 1, while 1024 give 2
    // and so four times the cost.
    const uint64_t factor = i / (4096 / entry_size) + 1;
    cost *= factor * factor;

    // The comparison is strict, so on a tie the smaller count stays and the tie counts towards the
    // 100 tries.
    if (cost < best_cost) {
      best_cost = cost;
      best = i;
      no_improvement = 0;
    } else if (++no_improvement == 100) {
      break;
    }
  }
  std::free(counts);
  // With no symbols and no gnu_hash, best is still 0 here; callers read 0 as failure, hence the 1.
  return best != 0 ? best : 1;
}

bool _obx_elf_size_hash_section(obx* output, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return fail(obx_error_invalid_operation);
  const uint64_t nsyms = htab->dynamic_symbol_count;
  if (nsyms > (~uint64_t{0} >> 4)) return fail(obx_error_no_memory);

  sysv_hash_state state{};
  state.capacity = nsyms;
  // At least one word is requested, so that a null result means failure even without symbols.
  state.hash_codes = static_cast<uint64_t*>(obx_malloc((nsyms != 0 ? nsyms : 1) * sizeof(uint64_t)));
  if (state.hash_codes == nullptr) return false;
  obx_link_hash_traverse(&htab->root, elf_collect_hash_codes, &state);
  if (state.error) {
    std::free(state.hash_codes);
    return false;
  }

  // Buckets are chosen from the hashes actually collected, while the chain length below is the
  // full dynamic symbol count, because chains are indexed by dynamic index.
  const uint64_t bucket_count = compute_bucket_count(info, state.hash_codes, state.count, false);
  std::free(state.hash_codes);
  if (bucket_count == 0) return false;
  htab->bucket_count = bucket_count;

  obx_section* s = linker_section(htab, ".hash");
  if (s == nullptr) return false;
  const uint64_t entsize = elf_section_info_of(s)->header.sh_entsize;
  if (entsize != 1 && entsize != 2 && entsize != 4 && entsize != 8)
    _obx_abort(__FILE__, __LINE__, sizing_function);
  if (bucket_count > (~uint64_t{0} >> 4) - nsyms - 2) return fail(obx_error_no_memory);
  // Two header words, then the buckets, then one chain word per dynamic symbol: 3 buckets and 5
  // symbols with 4-byte entries take 40 bytes.
  const uint64_t size = (bucket_count + nsyms + 2) * entsize;
  auto* contents = static_cast<uint8_t*>(obx_zalloc(htab->dynamic_object, size));
  if (contents == nullptr) return false;
  put_word(output, entsize, bucket_count, contents);
  put_word(output, entsize, nsyms, contents + entsize);
  s->contents = contents;
  s->size = size;
  return true;
}

bool _obx_elf_size_gnu_hash_section(obx* output, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  const elf_backend_record* bed = elf_backend_of(output);
  if (htab == nullptr || bed == nullptr || bed->class_info == nullptr)
    return fail(obx_error_invalid_operation);
  const uint64_t dynsymcount = htab->dynamic_symbol_count;
  if (dynsymcount > (~uint64_t{0} >> 5)) return fail(obx_error_no_memory);

  bloom_hash_state state{};
  state.output = output;
  state.bed = bed;
  state.capacity = dynsymcount;
  // One zeroed block serves both arrays, hash_codes in its first half and hash_values in its
  // second, so a single free on each path releases them.
  auto* hash_block =
      static_cast<uint64_t*>(obx_zmalloc((dynsymcount != 0 ? 2 * dynsymcount : 1) * sizeof(uint64_t)));
  if (hash_block == nullptr) return false;
  state.hash_codes = hash_block;
  state.hash_values = hash_block + dynsymcount;
  state.min_dynamic_index = -1;
  obx_link_hash_traverse(&htab->root, elf_collect_gnu_hash_codes, &state);
  if (state.error) {
    std::free(hash_block);
    return false;
  }
  state.bucket_count = compute_bucket_count(info, state.hash_codes, state.nsyms, true);
  if (state.bucket_count == 0) {
    std::free(hash_block);
    return false;
  }

  obx_section* s = linker_section(htab, ".gnu.hash");
  if (s == nullptr) {
    std::free(hash_block);
    return false;
  }
  obx* dynobj = htab->dynamic_object;
  const uint64_t address_bits = bed->class_info->address_bits;

  if (state.nsyms == 0) {
    // Nothing to look up: one empty bucket and one empty Bloom word.
    OBX_ASSERT(state.min_dynamic_index == -1);
    std::free(hash_block);
    // Four header words and one bucket make the 5 words, and the rest is one Bloom word: 24 bytes
    // for 32-bit addresses. The words not written below stay zero.
    const uint64_t size = 5 * 4 + address_bits / 8;
    auto* contents = static_cast<uint8_t*>(obx_zalloc(dynobj, size));
    if (contents == nullptr) return false;
    output->target->data_put32(1, contents);
    output->target->data_put32(1, contents + 4);
    output->target->data_put32(1, contents + 8);
    s->contents = contents;
    s->size = size;
    return true;
  }
  OBX_ASSERT(state.min_dynamic_index != -1);

  const uint64_t n = state.nsyms;
  // Starts from the bit length of n and adds 3 if the bit below the top one is set, else 2. Six
  // symbols (binary 110) give 3 + 3 = 6, or 64 filter bits; four (100) give 3 + 2 = 5, or 32 bits.
  uint64_t maskbitslog2 = floor_log2(n) + 1;
  if (maskbitslog2 <= 2)
    maskbitslog2 = 5;
  else if ((n & (uint64_t{1} << (maskbitslog2 - 2))) != 0)
    maskbitslog2 += 3;
  else
    maskbitslog2 += 2;
  // A 64-bit filter word needs at least 64 bits; left at 5, the shift count for maskwords would
  // wrap below zero.
  if (address_bits == 64) {
    if (maskbitslog2 == 5) maskbitslog2 = 6;
    state.shift1 = 6;
  } else {
    state.shift1 = 5;
  }
  state.mask = (uint64_t{1} << state.shift1) - 1;
  state.shift2 = static_cast<uint32_t>(maskbitslog2);
  state.maskbits = uint64_t{1} << maskbitslog2;
  const uint64_t maskwords = uint64_t{1} << (maskbitslog2 - state.shift1);

  const uint64_t nbuckets = state.bucket_count;
  if (nbuckets > (~uint64_t{0} >> 5) || maskwords > (~uint64_t{0} >> 5)) {
    std::free(hash_block);
    return fail(obx_error_no_memory);
  }
  // One block again: the Bloom words, then the remaining counts, then the start indices. Only the
  // Bloom words and counts rely on starting at zero.
  auto* table_block =
      static_cast<uint64_t*>(obx_zmalloc((maskwords + 2 * nbuckets) * sizeof(uint64_t)));
  if (table_block == nullptr) {
    std::free(hash_block);
    return false;
  }
  state.bloom = table_block;
  state.bucket_remaining = table_block + maskwords;
  state.bucket_start = table_block + maskwords + nbuckets;

  for (uint64_t i = 0; i < n; ++i) ++state.bucket_remaining[state.hash_codes[i] % nbuckets];
  // The hashed symbols take the last n places of .dynsym, so this is the first hashed index.
  state.symindx = dynsymcount - n;
  uint64_t next = state.symindx;
  // Running sums give each non-empty bucket its own range: counts 2, 0 and 3 with symindx 4 start
  // at 4 and 6, and end at 9.
  for (uint64_t b = 0; b < nbuckets; ++b) {
    if (state.bucket_remaining[b] == 0) continue;
    state.bucket_start[b] = next;
    next += state.bucket_remaining[b];
  }
  OBX_ASSERT(next == dynsymcount);
  state.local_index = state.min_dynamic_index;

  // For 6 symbols, 3 buckets and 64 filter bits: (4 + 3 + 6) * 4 + 8 = 60 bytes.
  const uint64_t size = (4 + nbuckets + n) * 4 + state.maskbits / 8;
  auto* contents = static_cast<uint8_t*>(obx_zalloc(dynobj, size));
  if (contents == nullptr) {
    std::free(table_block);
    std::free(hash_block);
    return false;
  }
  output->target->data_put32(nbuckets, contents);
  output->target->data_put32(state.symindx, contents + 4);
  output->target->data_put32(maskwords, contents + 8);
  output->target->data_put32(state.shift2, contents + 12);
  // The bucket words lie behind the filter. They must be written before the second walk, which
  // advances bucket_start and counts bucket_remaining down to zero.
  uint8_t* p = contents + 16 + state.maskbits / 8;
  for (uint64_t b = 0; b < nbuckets; ++b, p += 4)
    output->target->data_put32(state.bucket_remaining[b] != 0 ? state.bucket_start[b] : 0, p);
  state.chain_area = p;

  obx_link_hash_traverse(&htab->root, elf_renumber_gnu_hash_syms, &state);
  if (state.error) {
    std::free(table_block);
    std::free(hash_block);
    return false;
  }

  // The filter comes out last because the second walk is what sets its bits.
  p = contents + 16;
  const uint64_t word_bytes = address_bits / 8;
  for (uint64_t w = 0; w < maskwords; ++w, p += word_bytes)
    put_word(output, word_bytes, state.bloom[w], p);
  std::free(table_block);
  std::free(hash_block);
  s->contents = contents;
  s->size = size;
  return true;
}
