// The link client of the tests: a small linker that drives the library's
// link operations in the order a real linker would, from a layout table of
// its own, so that the link layer can be run and checked against ld.lld
// linking the same inputs from the same table written as a linker script.
//
// The layout table is deliberately simple: output sections in order, each
// with an address (or placed after the previous one), a fill word and rules
// that pick input sections by file and section name. There are no orphans:
// every non-empty allocated input section must be placed or discarded, so
// the client and ld.lld lay the output out alike. Only a linker-made
// section that no rule names (.dynsym, .got, ... once the dynamic sizing
// fills them) gets an output section of its own name after the table's.
//
// Every callback of the link and every report of the library's error
// handler becomes one line of events(), in call order, as "name: text".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/target.h"

namespace link_client {

enum class output_kind { executable, shared, pie, relocatable };

// Per-input settings.
struct input_options {
  std::optional<uint32_t> dyn_lib_class;
  // The name a DT_NEEDED entry of the output gives the input.
  std::string dt_needed;
  // The small-data size limit of the input.
  std::optional<uint32_t> gp_size;
};

// file(patterns): fnmatch on the input's file name and the section name.
struct section_rule {
  std::string file = "*";
  std::vector<std::string> sections;
  bool keep = false;
  // Every matched input-section name gets an output section of that name,
  // in place of the table's section.
  bool by_name = false;
};

struct output_section_spec {
  std::string name;
  // None: right after the previous section, aligned to the largest input
  // alignment.
  std::optional<obx_vma> address;
  uint32_t fill = 0;
  std::vector<section_rule> rules;
};

// A symbol, ADDR(section) or a number.
struct term {
  enum class kind { symbol, addr, number } what = kind::number;
  std::string name;
  obx_vma number = 0;
};

// name = first [op second]
struct assignment {
  std::string name;
  term first;
  char op = 0;  // '+', '-' or 0 for none
  term second;
  bool provide = false;
  bool hidden = false;
};

struct layout {
  std::vector<output_section_spec> sections;
  std::vector<section_rule> discard;
  std::vector<assignment> assignments;
  std::string entry;
  // The output sections a read-only-after-relocation segment runs over,
  // from the start of the first to the end of the last (ld.lld's -z relro
  // range); none when the first is empty.
  std::string relro_first;
  std::string relro_last;
};

// A command's exit status and both of its output streams.
struct tool_result {
  int status = -1;
  std::string out;
  std::string err;
};
tool_result run_tool(const std::string& command);
// A section's bytes in hex, as `llvm-readelf -x` shows them.
std::string readelf_section_hex(const std::string& file, const std::string& name);

// The AmigaOS vector without the back end's relocation scan (its own
// copy of the record), for fixtures that carry on purpose a relocation
// the scan refuses (one whose global symbol adding skipped). Every other
// slot is the real vector's.
const obx_target* powerpc_unscanned();

class LinkClient {
 public:
  LinkClient(const obx_target* target, output_kind kind);
  ~LinkClient();
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  // The output's vector when it is not the inputs' one (a plain image
  // format, say).
  void output_target(const obx_target* target) { output_target_ = target; }
  // The flags and fields a test sets before linking.
  obx_link_info& info() { return info_; }
  void add_input(const std::string& path, const input_options& options = {});
  // A version script in ld.lld's syntax; false when it cannot be read.
  bool version_script(const std::string& path);
  void keep(const std::string& name);
  void soname(const std::string& name) { soname_ = name; }
  // Runs the two dynamic sizing steps (7 and 11), as a linker does; a
  // test that sizes the dynamic sections itself, step by step, turns them
  // off.
  void size_dynamic(bool on) { size_dynamic_ = on; }
  // The PowerPC steps after adding the inputs: the PLT layout wished for
  // (0 unset, 1 bss-plt, 2 secure; lld has only the secure one), the TLS
  // set-up and the TLS optimisation.
  struct powerpc_options {
    // Off: the client skips these steps (for tests of what comes before).
    bool run = true;
    uint32_t plt_style = 2;
    bool emit_stub_symbols = false;
    bool no_tls_get_addr_opt = false;
    bool tls_optimize = true;
  };
  powerpc_options& powerpc() { return powerpc_; }
  // What layout selection answered: 1 secure, 0 another, -2 not run.
  int plt_layout() const { return plt_layout_; }
  // Relaxation also in relocatable links (a linker's --relax).
  void relax_relocatable(bool on) { relax_relocatable_ = on; }
  // The n-th call (from 1) of the named callback answers false.
  void refuse(const std::string& callback, int n);
  // Run by link() after the layout and the segment plan, right before the
  // final link: a test adds link-order pieces of its own there. False
  // stops the link.
  void before_final_link(std::function<bool(LinkClient&)> hook) {
    before_final_link_ = std::move(hook);
  }

  // The whole link into path.
  bool link(const layout& table, const std::string& path);
  // Everything up to the layout and the file positions; then write() puts
  // chosen sections in place and the output is closed.
  bool partial(const layout& table, const std::string& path,
               const std::function<bool(LinkClient&)>& write);
  // Everything up to the layout; the output stays open until the client
  // goes away and is never written.
  bool prepare(const layout& table, const std::string& path);
  // The same, and relaxation after the layout.
  bool relax_only(const layout& table, const std::string& path);

  const std::vector<std::string>& events() const { return events_; }
  bool failed() const { return failed_; }
  // The output while it is open (none once link() or partial() closed it).
  obx* output() const { return output_; }
  // Inputs in link order, archive members included once they are added.
  const std::vector<obx*>& inputs() const { return linked_; }
  obx* input(const std::string& path_suffix) const;
  obx_section* output_section(const std::string& name) const;

  // The same table as an ld.lld script (by-name rules and the linker-made
  // sections are written out as the mapping made them, so call it after a
  // link).
  std::string lld_script(const layout& table) const;
  // The ld.lld command that links the inputs with the script into out.
  std::string lld_command(const std::string& script, const std::string& out,
                          const std::string& map = "") const;

  // Used by the callbacks.
  void event(const std::string& line) { events_.push_back(line); }
  bool answer(const std::string& callback);
  void mark_failed(bool fatal);
  bool on_archive_member(obx* member);

 private:
  struct pending_input {
    std::string path;
    input_options options;
  };
  // One output section as laid out: its spec and the input sections each
  // rule of it placed, in order.
  struct placed_section {
    const output_section_spec* spec = nullptr;
    obx_section* section = nullptr;
    std::string name;
    // The input sections of each of its rules, in input order.
    std::vector<std::vector<obx_section*>> rule_inputs;
    // Made by a by-name rule of this table section.
    const output_section_spec* by_name_of = nullptr;
    bool group = false;
    // A linker-made section that no rule places, under its own name after
    // the table's sections (where ld.lld puts such an orphan).
    bool linker_made = false;
    // Taken out of the output: nothing of it was non-empty.
    bool removed = false;
  };

  bool open_inputs();
  bool open_output(const std::string& path);
  bool add_inputs();
  void offer_sections(obx* aobx);
  bool map_sections(const layout& table);
  bool place_section(obx_section* isec, const layout& table);
  placed_section* make_output_section(const output_section_spec* spec, const std::string& name);
  placed_section* linker_made_output_section(const std::string& name);
  bool lay_out(const layout& table);
  bool define_commons();
  bool assign_symbols(const layout& table);
  bool select_plt_layout();
  bool optimize_tls();
  bool relax();
  bool plan_segments();
  bool run_to_layout(const layout& table, const std::string& path);
  void close_all();
  // A copy that lives as long as the client, for descriptors and link data
  // that keep the pointer.
  const char* keep_string(const std::string& s);

  const obx_target* target_;
  const obx_target* output_target_ = nullptr;
  output_kind kind_;
  obx_link_info info_{};
  obx_link_callbacks callbacks_{};
  obx_error_handler_type old_error_handler_ = nullptr;
  std::vector<pending_input> pending_;
  std::vector<obx*> opened_;  // top-level descriptors this client opened
  std::vector<obx*> linked_;  // inputs in link order
  obx* output_ = nullptr;
  std::string output_path_;
  bool table_created_ = false;
  bool already_linked_ready_ = false;
  bool output_closed_ = false;
  const layout* current_table_ = nullptr;
  std::vector<std::string> events_;
  std::map<std::string, int> calls_;
  std::map<std::string, int> refusals_;
  bool failed_ = false;
  bool fatal_ = false;
  std::string soname_;
  bool size_dynamic_ = true;
  powerpc_options powerpc_;
  int plt_layout_ = -2;
  bool relax_relocatable_ = false;
  std::function<bool(LinkClient&)> before_final_link_;
  std::string version_script_path_;
  std::vector<std::string> keep_names_;
  // Storage the link info points into.
  std::vector<obx_sym_chain> keep_chain_;
  std::vector<std::unique_ptr<char[]>> strings_;
  obx_version_tree* versions_ = nullptr;
  std::vector<std::unique_ptr<obx_version_tree>> version_nodes_;
  std::vector<std::unique_ptr<obx_version_expr>> version_exprs_;
  std::vector<std::unique_ptr<obx_version_deps>> version_deps_;
  // A deque: its entries stay where they are as sections are added.
  std::deque<placed_section> placed_;
  // The table's own sections, and those its by-name rules made, for the
  // lookups of the mapping (links of many sections).
  std::vector<placed_section*> table_placed_;
  std::map<std::pair<const output_section_spec*, std::string>, placed_section*> by_name_placed_;
  // Allocated input sections that no rule placed, and which must stay empty.
  std::vector<obx_section*> unplaced_;
};

}  // namespace link_client
