// The opcode tables hold exactly the instruction inventory: for each primary
// opcode of the main table and each segment of the VLE table, the distinct
// mnemonics in order of first appearance.

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "opcodes/ppc-test-inventory.h"
#include "opcodes/ppc-test-support.h"
#include "opcodes/ppc.h"

namespace {

using ppc_test::expand;
using ppc_test::first_appearances;
using ppc_test::group_inventory;
using ppc_test::main_inventory;
using ppc_test::primary;
using ppc_test::vle_inventory;
using ppc_test::vle_segment;

using groups = std::map<unsigned, std::vector<std::string>>;

// Collects row names under the key computed for each row, then reduces each list to distinct
// names, so several processor variants of one mnemonic count once. Rows of a group need not be
// adjacent for this to work.
groups table_groups(const powerpc_opcode* rows, int count, unsigned (*key)(const powerpc_opcode&)) {
  std::map<unsigned, std::vector<std::string>> all;
  for (int i = 0; i < count; ++i) all[key(rows[i])].push_back(rows[i].name);
  groups out;
  for (auto& [k, names] : all) out[k] = first_appearances(names);
  return out;
}

// Builds the same shape from the inventory so the two maps compare directly. Each key should occur
// once in the inventory, because a later entry replaces an earlier one.
groups inventory_groups(const group_inventory* inv, size_t n) {
  groups out;
  for (size_t i = 0; i < n; ++i) out[inv[i].key] = first_appearances(expand(inv[i].names));
  return out;
}

// Caps the listing at limit names so that a badly differing group still gives a readable failure
// line; the total is added when names were cut.
std::string join(const std::vector<std::string>& v, size_t limit = 40) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < limit; ++i) s += (i ? " " : "") + v[i];
  if (v.size() > limit) s += " ... (" + std::to_string(v.size()) + " in all)";
  return s;
}

// One line per differing group: what is missing, what is extra, and where
// the order first departs when the sets agree.
std::vector<std::string> differences(const char* what, const groups& want, const groups& have) {
  // The union of both key sets lets a group that exists on only one side be reported, with the
  // other side taken as empty.
  std::set<unsigned> keys;
  for (auto& [k, v] : want) keys.insert(k);
  for (auto& [k, v] : have) keys.insert(k);
  std::vector<std::string> report;
  for (unsigned k : keys) {
    const auto w = want.count(k) ? want.at(k) : std::vector<std::string>{};
    const auto h = have.count(k) ? have.at(k) : std::vector<std::string>{};
    // Vector equality also compares order, so groups with the same names in another sequence go on
    // to the report.
    if (w == h) continue;
    const std::set<std::string> ws(w.begin(), w.end()), hs(h.begin(), h.end());
    std::vector<std::string> missing, extra;
    for (const auto& n : w)
      if (!hs.count(n)) missing.push_back(n);
    for (const auto& n : h)
      if (!ws.count(n)) extra.push_back(n);
    std::string line = std::string(what) + " " + std::to_string(k) + ": " + std::to_string(h.size()) +
                       " of " + std::to_string(w.size()) + " mnemonics";
    if (!missing.empty()) line += "; missing " + join(missing);
    if (!extra.empty()) line += "; not in the inventory " + join(extra);
    if (missing.empty() && extra.empty()) {
      // Both lists hold distinct names, so equal sets mean equal lengths, and as the lists differ
      // the loop stops inside them. For wanted "a b c" and found "a c b" it stops at position 1:
      // expected b, found c.
      size_t i = 0;
      while (i < w.size() && w[i] == h[i]) ++i;
      line += "; order departs at position " + std::to_string(i) + ": expected " + w[i] + ", found " + h[i];
    }
    report.push_back(line);
  }
  return report;
}

// Pins the reference data itself, so that names lost from the inventory and the tables alike do
// not go unnoticed.
TEST(PpcInventory, InventoryDataIsTheExpectedSize) {
  std::set<std::string> main_names, vle_names;
  for (const auto& g : main_inventory)
    for (const auto& n : expand(g.names)) main_names.insert(n);
  for (const auto& g : vle_inventory)
    for (const auto& n : expand(g.names)) vle_names.insert(n);
  EXPECT_EQ(main_names.size(), 2727u);
  EXPECT_EQ(vle_names.size(), 195u);
  // No mnemonic may belong to both inventories.
  for (const auto& n : vle_names) EXPECT_EQ(main_names.count(n), 0u) << n;
}

TEST(PpcInventory, MainTableMnemonicsByPrimaryOpcode) {
  const auto report = differences("primary opcode", inventory_groups(main_inventory, std::size(main_inventory)),
                                  table_groups(powerpc_opcodes, powerpc_num_opcodes, primary));
  // ADD_FAILURE does not end the test, so one run reports every differing group.
  for (const auto& line : report) ADD_FAILURE() << line;
}

TEST(PpcInventory, VleTableMnemonicsBySegment) {
  const auto report = differences("segment", inventory_groups(vle_inventory, std::size(vle_inventory)),
                                  table_groups(vle_opcodes, vle_num_opcodes, vle_segment));
  for (const auto& line : report) ADD_FAILURE() << line;
}

// Complements the group comparison, which drops repeated names and so cannot see a lost or doubled
// variant row.
TEST(PpcInventory, RowCounts) {
  EXPECT_EQ(powerpc_num_opcodes, 2915);
  // Equals the number of distinct VLE names in the inventory, so a table matching it has one row
  // per mnemonic.
  EXPECT_EQ(vle_num_opcodes, 195);
  std::map<std::string, int> rows_of;
  for (int i = 0; i < powerpc_num_opcodes; ++i) ++rows_of[powerpc_opcodes[i].name];
  EXPECT_EQ(rows_of.size(), 2727u);
  // One row per processor variant: mnemonics with more than one row.
  size_t variants = 0;
  // The comparison adds 1 for each name with several rows. 2915 rows less 2727 names leaves 188
  // additional rows over 186 names, so at least one name has more than two.
  for (const auto& [name, n] : rows_of) variants += n > 1;
  EXPECT_EQ(variants, 186u);
}

// Rows of one primary opcode are contiguous and ascending, and VLE rows are
// sorted by segment: the disassembler's indices depend on it.
TEST(PpcInventory, TablesAreSorted) {
  // Checking neighbours is enough: if no key is lower than the one before it, equal keys must lie
  // together. The group comparison would miss a stray row, since its map gathers rows from
  // anywhere in the table.
  for (int i = 1; i < powerpc_num_opcodes; ++i)
    EXPECT_LE(primary(powerpc_opcodes[i - 1]), primary(powerpc_opcodes[i]))
        << powerpc_opcodes[i - 1].name << " before " << powerpc_opcodes[i].name;
  for (int i = 1; i < vle_num_opcodes; ++i)
    EXPECT_LE(vle_segment(vle_opcodes[i - 1]), vle_segment(vle_opcodes[i]))
        << vle_opcodes[i - 1].name << " before " << vle_opcodes[i].name;
}

}  // namespace
