// The VxWorks record's own hooks: special sections, GOTT symbols in the
// output, the final write of the unloaded PLT relocations, and the copying
// of relocations into linked outputs.
#include "obx/powerpc/elf32-ppc-vxworks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-relocs.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using elf_test::reports;
using link_client::run_tool;
using obx_testing::llvm_tool;

const elf_backend_record* vxworks_bed() {
  return static_cast<const elf_backend_record*>(obx_elf32_powerpc_vxworks_vec.backend_data);
}

// The record takes the VxWorks hooks in exactly the slots where it
// differs from the generic PowerPC one.
TEST(PpcVxWorksRecord, Slots) {
  const elf_backend_record* vx = vxworks_bed();
  const auto* generic = static_cast<const elf_backend_record*>(obx_elf32_powerpc_vec.backend_data);
  EXPECT_TRUE(vx->get_sec_type_attr == ppc_elf_vxworks_get_sec_type_attr);
  EXPECT_TRUE(vx->link_output_symbol_hook == elf_vxworks_link_output_symbol_hook);
  EXPECT_TRUE(vx->final_write_processing == ppc_elf_vxworks_final_write_processing);
  EXPECT_TRUE(vx->emit_relocs == elf_vxworks_emit_relocs);
  EXPECT_TRUE(vx->add_symbol_hook == ppc_elf_vxworks_add_symbol_hook);
  EXPECT_TRUE(generic->get_sec_type_attr == elf32_ppc::ppc_elf_get_sec_type_attr);
  EXPECT_EQ(generic->link_output_symbol_hook, nullptr);
  EXPECT_TRUE(generic->final_write_processing == elf32_ppc::ppc_elf_final_write_processing);
  EXPECT_TRUE(generic->emit_relocs == _obx_elf_link_output_relocs);
  // No other record writes output symbols through a hook.
  for (const elf_backend_record* bed :
       {&elf32_amigaos::elf32_bed, &elf32_ppc::elf32_bed, &elf32_ppc::elf32_powerpc_fbsd_bed})
    EXPECT_EQ(bed->link_output_symbol_hook, nullptr);
}

// ".plt" takes the generic ELF row (code, whether loaded or not); every
// other name the PowerPC one.
TEST(PpcVxWorksRecord, SpecialSections) {
  obx_testing::obx_ptr out(
      obx_testing::new_fake_obx(&obx_elf32_powerpc_vxworks_vec, OBX_DIR_WRITE, "out"));
  struct row {
    const char* name;
    uint32_t flags;
    uint32_t type;
    uint64_t sh_flags;
    // The PowerPC row differs.
    bool differs;
  };
  const row rows[] = {
      {".plt", SEC_ALLOC, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, true},
      {".plt", SEC_ALLOC | SEC_LOAD, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, true},
      {".sbss", 0, SHT_NOBITS, SHF_ALLOC | SHF_WRITE, false},
      {".sdata2", 0, SHT_PROGBITS, SHF_ALLOC, false},
      {".tags", 0, SHT_ORDERED, SHF_ALLOC, false},
      {".PPC.EMB.apuinfo", 0, SHT_NOTE, 0, false},
      {".text", 0, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " flags " + std::to_string(r.flags));
    obx_section sec{};
    sec.name = r.name;
    sec.flags = r.flags;
    const elf_special_section* got = ppc_elf_vxworks_get_sec_type_attr(out.get(), &sec);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->section_type, r.type);
    EXPECT_EQ(got->attributes, r.sh_flags);
    const elf_special_section* ppc = elf32_ppc::ppc_elf_get_sec_type_attr(out.get(), &sec);
    EXPECT_EQ(got != ppc, r.differs);
    if (std::string(r.name) == ".plt") EXPECT_EQ(got, _obx_elf_get_sec_type_attr(out.get(), &sec));
  }
  obx_section unnamed{};
  EXPECT_EQ(ppc_elf_vxworks_get_sec_type_attr(out.get(), &unnamed), nullptr);
}

// A link of the VxWorks vector, and link symbols made in its table.
struct vx_link {
  explicit vx_link(const obx_target* vec = &obx_elf32_powerpc_vxworks_vec)
      : output(obx_testing::new_fake_obx(vec, OBX_DIR_WRITE, "out")),
        input(obx_testing::new_fake_obx(vec, OBX_DIR_READ, "lib.so")) {
    EXPECT_TRUE(elf32_amigaos::ppc_elf_mkobject(output.get()));
    EXPECT_TRUE(elf32_amigaos::ppc_elf_mkobject(input.get()));
    info.output_obx = output.get();
    info.hash = vec->link_hash_table_create(output.get());
  }
  ~vx_link() {
    if (info.hash != nullptr) output->target->link_hash_table_free(info.hash);
  }
  vx_link(const vx_link&) = delete;
  vx_link& operator=(const vx_link&) = delete;

  elf_link_hash_symbol* symbol(const char* name, obx_link_symbol_kind kind) {
    auto* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(info.hash, name, true, true, false));
    if (h == nullptr) return nullptr;
    h->root.kind = kind;
    if (kind == obx_link_hash_undefined || kind == obx_link_hash_undefweak)
      h->root.undef_owner = input.get();
    return h;
  }

  obx_testing::obx_ptr output;
  obx_testing::obx_ptr input;
  obx_link_info info{};
};

// Only an undefined weak GOTT symbol gets its global binding back, its
// type kept; the owner's vector decides about a leading character.
TEST(PpcVxWorksOutputSymbols, GottSymbolsBecomeGlobal) {
  struct symbol_case {
    const char* name;
    obx_link_symbol_kind kind;
    bool leading_underscore;
    bool global;
  };
  const symbol_case cases[] = {
      {"__GOTT_BASE__", obx_link_hash_undefweak, false, true},
      {"__GOTT_INDEX__", obx_link_hash_undefweak, false, true},
      {"___GOTT_BASE__", obx_link_hash_undefweak, true, true},
      {"__GOTT_BASE__", obx_link_hash_undefweak, true, false},
      {"_GOTT_INDEX__", obx_link_hash_undefweak, false, false},
      {"other", obx_link_hash_undefweak, false, false},
      {"__GOTT_BASE__", obx_link_hash_undefined, false, false},
      {"__GOTT_BASE__", obx_link_hash_defweak, false, false},
  };
  obx_target underscored = obx_elf32_powerpc_vxworks_vec;
  underscored.symbol_leading_char = '_';
  for (const symbol_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind) +
                 (c.leading_underscore ? " with _" : ""));
    vx_link link(c.leading_underscore ? &underscored : &obx_elf32_powerpc_vxworks_vec);
    elf_link_hash_symbol* h = link.symbol(c.name, c.kind);
    ASSERT_NE(h, nullptr);
    if (c.kind == obx_link_hash_defweak) {
      h->root.def_section = obx_abs_section_ptr;
      h->root.def_value = 0;
    }
    elf_internal_symbol sym{};
    sym.st_info = (STB_WEAK << 4) | STT_OBJECT;
    sym.st_other = STV_DEFAULT;
    EXPECT_EQ(elf_vxworks_link_output_symbol_hook(&link.info, c.name, &sym, nullptr, h), 1);
    EXPECT_EQ(sym.st_info >> 4, c.global ? STB_GLOBAL : STB_WEAK);
    EXPECT_EQ(sym.st_info & 0xf, STT_OBJECT);
  }
  // A local symbol has no link symbol.
  vx_link link;
  elf_internal_symbol local{};
  local.st_info = (STB_LOCAL << 4) | STT_FUNC;
  EXPECT_EQ(elf_vxworks_link_output_symbol_hook(&link.info, "__GOTT_BASE__", &local, nullptr,
                                                nullptr),
            1);
  EXPECT_EQ(local.st_info, (STB_LOCAL << 4) | STT_FUNC);
}

// The hook of the add step and the one of the output meet: a GOTT symbol
// that a shared input references is weak in the link, global in the
// output.
TEST(PpcVxWorksOutputSymbols, WeakWhileLinkingGlobalInTheOutput) {
  vx_link link;
  link.input->flags |= OBX_DYNAMIC;
  elf_internal_symbol sym{};
  sym.st_info = (STB_GLOBAL << 4) | STT_NOTYPE;
  const char* name = "__GOTT_INDEX__";
  uint32_t flags = 0x2;
  obx_section* sec = obx_und_section_ptr;
  obx_vma value = 0;
  ASSERT_TRUE(ppc_elf_vxworks_add_symbol_hook(link.input.get(), &link.info, &sym, &name, &flags,
                                              &sec, &value));
  EXPECT_EQ(sym.st_info >> 4, STB_WEAK);
  EXPECT_EQ(flags & 0x80, 0x80u);
  // The add step enters a weak reference.
  elf_link_hash_symbol* h = link.symbol(name, obx_link_hash_undefweak);
  ASSERT_NE(h, nullptr);
  elf_internal_symbol out{};
  out.st_info = sym.st_info;
  EXPECT_EQ(elf_vxworks_link_output_symbol_hook(&link.info, name, &out, nullptr, h), 1);
  EXPECT_EQ(out.st_info, (STB_GLOBAL << 4) | STT_NOTYPE);
}

// An output file of the VxWorks vector (which no name reaches) built the
// way a producer builds one.
class VxOutput {
 public:
  VxOutput(const std::string& path, const obx_target* vec) : path_(path) {
    aobx_ = obx_openw(path_.c_str(), "elf32-amigaos");
    EXPECT_NE(aobx_, nullptr);
    if (aobx_ == nullptr) return;
    aobx_->target = vec;
    EXPECT_TRUE(obx_set_format(aobx_, OBX_FORMAT_OBJECT));
    EXPECT_TRUE(aobx_->target->set_arch_mach(aobx_, obx_arch_powerpc, 0));
  }
  ~VxOutput() {
    if (aobx_ == nullptr) return;
    aobx_->target->close_and_cleanup(aobx_);
    obx_close_all_done(aobx_);
  }
  VxOutput(const VxOutput&) = delete;
  VxOutput& operator=(const VxOutput&) = delete;

  obx* get() const { return aobx_; }
  // Made by name first, so that the name gives its type, then given its
  // flags.
  obx_section* section(const char* name, uint32_t flags, obx_size_type size) {
    obx_section* sec = obx_make_section_with_flags(aobx_, name, 0);
    EXPECT_NE(sec, nullptr) << name;
    if (sec == nullptr) return nullptr;
    EXPECT_TRUE(obx_set_section_flags(aobx_, sec, flags));
    EXPECT_TRUE(obx_set_section_size(aobx_, sec, size));
    sec->alignment_power = 2;
    return sec;
  }
  obx_symbol* symbol(const char* name, obx_section* sec, obx_vma value, uint32_t flags) {
    obx_symbol* sym = aobx_->target->make_empty_symbol(aobx_);
    sym->name = name;
    sym->section = sec;
    sym->value = value;
    sym->flags = flags;
    symbols_.push_back(sym);
    return sym;
  }
  bool symtab() {
    return obx_set_symtab(aobx_, symbols_.data(), static_cast<uint32_t>(symbols_.size()));
  }
  bool contents(obx_section* sec, const std::vector<uint8_t>& bytes) {
    return obx_set_section_contents(aobx_, sec, bytes.data(), 0, bytes.size());
  }
  bool close() {
    const bool ok = obx_close(aobx_);
    if (ok) aobx_ = nullptr;
    return ok;
  }

 private:
  std::string path_;
  obx* aobx_ = nullptr;
  std::vector<obx_symbol*> symbols_;
};

std::vector<uint8_t> be_words(std::initializer_list<uint32_t> list) {
  std::vector<uint8_t> out;
  for (uint32_t w : list)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
  return out;
}

// One line of `llvm-readelf -S -W`, split in words from the name on.
std::vector<std::string> section_row(const std::string& listing, const std::string& name) {
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    const size_t close = line.find(']');
    if (close == std::string::npos) continue;
    std::istringstream words(line.substr(close + 1));
    std::vector<std::string> row;
    std::string w;
    while (words >> w) row.push_back(w);
    if (!row.empty() && row[0] == name) return row;
  }
  return {};
}

// The number of the named section in `llvm-readelf -S -W` output, or -1.
int section_index(const std::string& listing, const std::string& name) {
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream words(line.substr(close + 1));
    std::string w;
    if (words >> w && w == name) return std::stoi(line.substr(open + 1, close - open - 1));
  }
  return -1;
}

// Writes an object of the vector with code, an unloaded ".plt", the
// unloaded PLT relocations (R_PPC_ADDR16_HA and R_PPC_ADDR16_LO against
// symbol `gott`) and a symbol table holding "__GOTT_BASE__".
void write_unloaded_plt(const std::string& path, const obx_target* vec, uint32_t gott) {
  VxOutput out(path, vec);
  obx_section* text =
      out.section(".text", SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_READONLY | SEC_HAS_CONTENTS, 8);
  obx_section* plt = out.section(".plt", SEC_ALLOC | SEC_CODE, 32);
  obx_section* unloaded = out.section(".rela.plt.unloaded", SEC_HAS_CONTENTS | SEC_READONLY, 24);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(unloaded, nullptr);
  out.symbol("start", text, 0, SYM_GLOBAL | SYM_FUNCTION);
  out.symbol("__GOTT_BASE__", obx_und_section_ptr, 0, 0);
  ASSERT_TRUE(out.symtab());
  ASSERT_TRUE(out.contents(text, be_words({0x60000000, 0x4e800020})));
  ASSERT_TRUE(out.contents(unloaded, be_words({0, gott << 8 | R_PPC_ADDR16_HA, 0, 4,
                                               gott << 8 | R_PPC_ADDR16_LO, 0})));
  ASSERT_TRUE(out.close());
}

// The unloaded PLT relocations name the symbol table and ".plt" once the
// file is written, so that a reader decodes them against the symbols; an
// unloaded ".plt" is code with contents. The generic PowerPC vector links
// them by their type alone: with no ".dynsym" and no ".plt.unloaded",
// to nothing.
TEST(PpcVxWorksFinalWrite, UnloadedPltRelocationsAreLinked) {
  obx_testing::scratch_dir dir("vx-final-write");
  const std::string readelf = llvm_tool("llvm-readelf");

  // The writer numbers the symbols; a first file tells where it puts
  // "__GOTT_BASE__".
  const std::string probe = dir.path("probe.o");
  write_unloaded_plt(probe, &obx_elf32_powerpc_vxworks_vec, 0);
  const auto syms = run_tool(readelf + " -s -W " + probe);
  ASSERT_EQ(syms.status, 0) << syms.err;
  uint32_t gott = 0;
  {
    std::istringstream in(syms.out);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::vector<std::string> row;
      std::string w;
      while (words >> w) row.push_back(w);
      if (row.size() == 8 && row[7] == "__GOTT_BASE__")
        gott = static_cast<uint32_t>(std::stoul(row[0]));
    }
  }
  ASSERT_NE(gott, 0u) << syms.out;

  for (const bool vxworks : {true, false}) {
    SCOPED_TRACE(vxworks ? "vxworks" : "powerpc");
    const std::string path = dir.path(vxworks ? "vx.o" : "ppc.o");
    write_unloaded_plt(path, vxworks ? &obx_elf32_powerpc_vxworks_vec : &obx_elf32_powerpc_vec,
                       vxworks ? gott : 0);
    const auto sections = run_tool(readelf + " -S -W " + path);
    ASSERT_EQ(sections.status, 0) << sections.err;
    EXPECT_EQ(sections.err, "");
    // Name Type Address Off Size ES Flg Lk Inf Al (Flg is left out when
    // the section has no flag).
    const std::vector<std::string> rela = section_row(sections.out, ".rela.plt.unloaded");
    const std::vector<std::string> plt = section_row(sections.out, ".plt");
    ASSERT_GE(rela.size(), 9u) << sections.out;
    ASSERT_GE(plt.size(), 2u) << sections.out;
    EXPECT_EQ(rela[1], "RELA");
    const int lk = std::stoi(rela[rela.size() - 3]);
    const int inf = std::stoi(rela[rela.size() - 2]);
    if (vxworks) {
      EXPECT_EQ(lk, section_index(sections.out, ".symtab"));
      EXPECT_EQ(inf, section_index(sections.out, ".plt"));
      EXPECT_EQ(plt[1], "PROGBITS");
      const auto relocs = run_tool(readelf + " -r -W " + path);
      ASSERT_EQ(relocs.status, 0) << relocs.err;
      EXPECT_EQ(relocs.err, "");
      EXPECT_NE(relocs.out.find("R_PPC_ADDR16_HA        00000000   __GOTT_BASE__ + 0"),
                std::string::npos)
          << relocs.out;
      EXPECT_NE(relocs.out.find("R_PPC_ADDR16_LO        00000000   __GOTT_BASE__ + 0"),
                std::string::npos)
          << relocs.out;
    } else {
      EXPECT_EQ(lk, 0);
      EXPECT_EQ(inf, 0);
      EXPECT_EQ(plt[1], "NOBITS");
    }
    // The reader takes the whole file as it is.
    const auto all = run_tool(readelf + " --all -W " + path);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "") << path;
  }
}

// The symbol table's index lands in sh_link even without a ".plt", and
// ".rel.plt.unloaded" (a REL back end's name) is taken first; nothing is
// touched without either section.
TEST(PpcVxWorksFinalWrite, DirectOnTheHeaders) {
  obx_testing::obx_ptr out(
      obx_testing::new_fake_obx(&obx_elf32_powerpc_vxworks_vec, OBX_DIR_WRITE, "out"));
  ASSERT_TRUE(elf32_amigaos::ppc_elf_mkobject(out.get()));
  elf_file_data* tdata = elf_file_data_of(out.get());
  tdata->symtab_index = 7;
  // Nothing to do, nothing done.
  elf_vxworks_final_write_processing(out.get(), true);

  obx_section* rela = obx_make_section_anyway_with_flags(out.get(), ".rela.plt.unloaded", 0);
  ASSERT_NE(rela, nullptr);
  elf_section_info* rela_data = elf_section_info_of(rela);
  ASSERT_NE(rela_data, nullptr);
  rela_data->header.sh_info = 99;
  elf_vxworks_final_write_processing(out.get(), true);
  EXPECT_EQ(rela_data->header.sh_link, 7u);
  EXPECT_EQ(rela_data->header.sh_info, 99u);

  obx_section* plt = obx_make_section_anyway_with_flags(out.get(), ".plt", SEC_ALLOC);
  ASSERT_NE(plt, nullptr);
  elf_section_info_of(plt)->elf_index = 3;
  obx_section* rel = obx_make_section_anyway_with_flags(out.get(), ".rel.plt.unloaded", 0);
  ASSERT_NE(rel, nullptr);
  tdata->symtab_index = 9;
  ppc_elf_vxworks_final_write_processing(out.get(), true);
  EXPECT_EQ(elf_section_info_of(rel)->header.sh_link, 9u);
  EXPECT_EQ(elf_section_info_of(rel)->header.sh_info, 3u);
  EXPECT_EQ(rela_data->header.sh_link, 7u);
  out->target->close_and_cleanup(out.get());
}

// The relocations of one input section as the final link hands them over:
// an output section with a RELA part, a shared object's section that is
// placed in the output, and link symbols of several kinds.
class VxEmitRelocs : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path("out.o");
    out_ = obx_openw(path_.c_str(), "elf32-amigaos");
    ASSERT_NE(out_, nullptr);
    out_->target = &obx_elf32_powerpc_vxworks_vec;
    ASSERT_TRUE(obx_set_format(out_, OBX_FORMAT_OBJECT));
    osec_ = obx_make_section_anyway_with_flags(out_, ".data", SEC_ALLOC | SEC_HAS_CONTENTS);
    plt_out_ = obx_make_section_anyway_with_flags(out_, ".plt", SEC_ALLOC | SEC_CODE);
    ASSERT_NE(osec_, nullptr);
    ASSERT_NE(plt_out_, nullptr);
    plt_out_->target_index = 5;
    in_ = obx_testing::new_fake_obx(&obx_elf32_powerpc_vxworks_vec, OBX_DIR_READ, "in.o");
    shared_ = obx_testing::new_fake_obx(&obx_elf32_powerpc_vxworks_vec, OBX_DIR_READ, "lib.so");
    shared_->flags |= OBX_DYNAMIC;
    isec_.name = ".data";
    isec_.owner = in_;
    isec_.output_section = osec_;
    shared_plt_.name = ".plt";
    shared_plt_.owner = shared_;
    shared_plt_.output_section = plt_out_;
    shared_plt_.output_offset = 0x40;
    unplaced_.name = ".text";
    unplaced_.owner = shared_;

    elf_section_info* esd = elf_section_info_of(osec_);
    rela_.sh_entsize = 12;
    esd->rela = {&rela_, 8, 0, nullptr};
    ASSERT_TRUE(_obx_elf_link_size_reloc_section(out_, &esd->rela));
    esd->rela.count = 0;
  }
  void TearDown() override {
    elf_section_info* esd = elf_section_info_of(osec_);
    std::free(esd->rela.link_symbols);
    obx_close_all_done(out_);
    _obx_delete_obx(in_);
    _obx_delete_obx(shared_);
  }

  // A link symbol that is not in any table.
  elf_link_hash_symbol* symbol(obx_link_symbol_kind kind, obx_section* sec, obx_vma value,
                               bool dynamic, bool regular) {
    elf_link_hash_symbol& h = symbols_.emplace_back();
    h.root.kind = kind;
    if (kind == obx_link_hash_defined || kind == obx_link_hash_defweak) {
      h.root.def_section = sec;
      h.root.def_value = value;
    } else {
      h.root.undef_owner = shared_;
    }
    h.defined_dynamic = dynamic;
    h.defined_regular = regular;
    return &h;
  }

  // Entry i of the RELA part: offset, info, addend.
  std::vector<uint32_t> entry(size_t i) const {
    const uint8_t* p = rela_.contents + 12 * i;
    return {static_cast<uint32_t>(obx_getb32(p)), static_cast<uint32_t>(obx_getb32(p + 4)),
            static_cast<uint32_t>(obx_getb32(p + 8))};
  }

  obx_testing::scratch_dir dir_{"vx-emit-relocs"};
  std::string path_;
  obx* out_ = nullptr;
  obx* in_ = nullptr;
  obx* shared_ = nullptr;
  obx_section* osec_ = nullptr;
  obx_section* plt_out_ = nullptr;
  obx_section isec_{};
  obx_section shared_plt_{};
  obx_section unplaced_{};
  elf_internal_section_header rela_{};
  std::deque<elf_link_hash_symbol> symbols_;
  elf_test::CaptureReports capture_;
};

// In an executable or a shared object, a relocation whose symbol only a
// shared object defines (weakly or not) goes against the output section
// of the definition, with the symbol's place in the addend; everything
// else is copied as it is and keeps its link symbol.
TEST_F(VxEmitRelocs, DynamicOnlyDefinitionsBecomeSectionRelative) {
  struct kind_case {
    const char* name;
    uint32_t flags;
    bool rewrites;
  };
  for (const kind_case& k : {kind_case{"executable", OBX_EXECUTABLE, true},
                             kind_case{"shared", OBX_DYNAMIC, true},
                             kind_case{"relocatable", 0, false}}) {
    SCOPED_TRACE(k.name);
    out_->flags = (out_->flags & ~(OBX_EXECUTABLE | OBX_DYNAMIC)) | k.flags;
    elf_section_info_of(osec_)->rela.count = 0;
    symbols_.clear();
    elf_link_hash_symbol* hashes[] = {
        // Rewritten: defined by the shared object only.
        symbol(obx_link_hash_defined, &shared_plt_, 0x10, true, false),
        // Rewritten: defined weakly by it.
        symbol(obx_link_hash_defweak, &shared_plt_, 0x20, true, false),
        // A regular definition too.
        symbol(obx_link_hash_defined, &shared_plt_, 0x10, true, true),
        // Not a definition of a shared object.
        symbol(obx_link_hash_defined, &shared_plt_, 0x10, false, false),
        // Undefined, though marked.
        symbol(obx_link_hash_undefined, nullptr, 0, true, false),
        // Its section goes to no output section.
        symbol(obx_link_hash_defined, &unplaced_, 0x10, true, false),
        // A local symbol has no link symbol.
        nullptr,
    };
    elf_link_hash_symbol* const before[] = {hashes[0], hashes[1], hashes[2], hashes[3],
                                            hashes[4], hashes[5], hashes[6]};
    elf_internal_reloc relocs[7];
    for (uint32_t i = 0; i < 7; ++i)
      relocs[i] = {0x100 + 4 * i, elf32_r_info(20 + i, R_PPC_ADDR32), 4};
    elf_internal_section_header input_hdr{};
    input_hdr.sh_entsize = 12;
    input_hdr.sh_size = 7 * 12;
    ASSERT_TRUE(elf_vxworks_emit_relocs(out_, &isec_, &input_hdr, relocs, hashes));
    EXPECT_EQ(elf_section_info_of(osec_)->rela.count, 7u);
    for (uint32_t i = 0; i < 7; ++i) {
      SCOPED_TRACE(i);
      const bool rewritten = k.rewrites && i < 2;
      const uint32_t addend = i == 0 ? 4 + 0x10 + 0x40 : 4 + 0x20 + 0x40;
      EXPECT_EQ(entry(i),
                (std::vector<uint32_t>{0x100 + 4 * i,
                                       rewritten ? (5u << 8 | R_PPC_ADDR32)
                                                 : ((20u + i) << 8 | R_PPC_ADDR32),
                                       rewritten ? addend : 4u}));
      EXPECT_EQ(hashes[i], rewritten ? nullptr : before[i]);
    }
  }
  EXPECT_TRUE(reports().empty());
}

// Without link symbols (a caller that has none) the entries are copied as
// they are; an empty header or one of entry size 0 counts no entry; an
// output without a part of the entry size fails as the generic writer
// does.
TEST_F(VxEmitRelocs, EdgeCases) {
  out_->flags |= OBX_EXECUTABLE;
  elf_internal_reloc relocs[] = {{0x8, elf32_r_info(3, R_PPC_ADDR32), 0}};
  elf_internal_section_header input_hdr{};
  input_hdr.sh_entsize = 12;
  input_hdr.sh_size = 12;
  ASSERT_TRUE(elf_vxworks_emit_relocs(out_, &isec_, &input_hdr, relocs, nullptr));
  EXPECT_EQ(entry(0), (std::vector<uint32_t>{0x8, 3u << 8 | R_PPC_ADDR32, 0}));

  elf_link_hash_symbol* h = symbol(obx_link_hash_defined, &shared_plt_, 0, true, false);
  elf_link_hash_symbol* hashes[] = {h};
  input_hdr.sh_size = 0;
  ASSERT_TRUE(elf_vxworks_emit_relocs(out_, &isec_, &input_hdr, relocs, hashes));
  EXPECT_EQ(hashes[0], h);
  EXPECT_EQ(elf_section_info_of(osec_)->rela.count, 1u);

  // Entry size 0: no entry is read, and no part has that size.
  input_hdr.sh_entsize = 0;
  input_hdr.sh_size = 12;
  EXPECT_FALSE(elf_vxworks_emit_relocs(out_, &isec_, &input_hdr, relocs, hashes));
  EXPECT_EQ(hashes[0], h);
  EXPECT_EQ(relocs[0].r_info, elf32_r_info(3, R_PPC_ADDR32));
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0], path_ + ": relocation size mismatch in in.o section .data");
}

// A VxWorks link adds the TLS tags only for the sections it has: a shared
// output without ".tls_data" and ".tls_vars" keeps its .dynamic as it was;
// with them the five tags follow, each 0 until the final link fills it.
TEST(PpcVxWorksTlsTags, OnlyWithTheirSections) {
  obx_testing::scratch_dir dir("vx-tls-tags");
  const std::string s =
      dir.file("a.s", ".text\n.globl f\n.type f,@function\nf:\n blr\n");
  const auto mc = run_tool(llvm_tool("llvm-mc") +
                           " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " +
                           dir.path("a.o"));
  ASSERT_EQ(mc.status, 0) << mc.err;
  link_client::LinkClient client(&obx_elf32_powerpc_vxworks_vec, link_client::output_kind::shared);
  client.add_input(dir.path("a.o"));
  link_client::layout t;
  t.sections = {{".text", 0x10000, 0, {{"*", {".text"}}}}};
  ASSERT_TRUE(client.prepare(t, dir.path("out"))) << testing::PrintToString(client.events());
  obx_link_info& info = client.info();
  ASSERT_TRUE(_obx_elf_link_create_dynamic_sections(client.inputs().at(0), &info));
  elf_link_hash_table* htab = elf_hash_table(&info);
  ASSERT_NE(htab, nullptr);
  obx_section* dynamic = obx_get_linker_section(htab->dynamic_object, ".dynamic");
  ASSERT_NE(dynamic, nullptr);
  const obx_size_type before = dynamic->size;

  obx* out = client.output();
  ASSERT_TRUE(elf_vxworks_add_dynamic_entries(out, &info));
  EXPECT_EQ(dynamic->size, before);

  ASSERT_NE(obx_make_section_anyway_with_flags(out, ".tls_data", SEC_ALLOC), nullptr);
  ASSERT_TRUE(elf_vxworks_add_dynamic_entries(out, &info));
  EXPECT_EQ(dynamic->size, before + 3 * 8);
  ASSERT_NE(obx_make_section_anyway_with_flags(out, ".tls_vars", SEC_ALLOC), nullptr);
  const obx_size_type with_data = dynamic->size;
  ASSERT_TRUE(elf_vxworks_add_dynamic_entries(out, &info));
  ASSERT_EQ(dynamic->size, with_data + 5 * 8);
  const uint32_t tags[] = {0x60000010, 0x60000011, 0x60000015, 0x60000012, 0x60000013};
  for (size_t i = 0; i < 5; ++i) {
    const uint8_t* e = dynamic->contents + with_data + 8 * i;
    EXPECT_EQ(obx_getb32(e), tags[i]) << i;
    EXPECT_EQ(obx_getb32(e + 4), 0u) << i;
  }
}


// Symbol rows of `llvm-readelf --syms` for one table (".symtab" or
// ".dynsym"): name -> binding.
std::map<std::string, std::string> bindings(const std::string& listing, const std::string& table) {
  std::map<std::string, std::string> out;
  std::istringstream in(listing);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("Symbol table '", 0) == 0) {
      inside = line.find("'" + table + "'") != std::string::npos;
      continue;
    }
    if (!inside) continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    std::string w;
    while (words >> w) row.push_back(w);
    // Num: Value Size Type Bind Vis Ndx Name
    if (row.size() == 8 && row[0].back() == ':') out[row[7]] = row[4];
  }
  return out;
}

// Through the final link of a shared output. A weak GOTT reference stays
// weak in .dynsym and is written global in .symtab; a plain one is global
// in both (the link rebinds a regular non-weak reference), as are other
// names. The generic PowerPC vector writes the weak reference weak.
TEST(PpcVxWorksLink, GottReferencesOfASharedOutput) {
  obx_testing::scratch_dir dir("vx-gott-link");
  const std::string src = dir.file(
      "a.s", ".text\n.globl f\n.type f,@function\nf:\n blr\n"
             ".weak __GOTT_BASE__\n.globl __GOTT_INDEX__\n.weak other\n.globl plain\n");
  const auto mc = run_tool(llvm_tool("llvm-mc") +
                           " -triple=powerpc-unknown-linux-gnu -filetype=obj " + src + " -o " +
                           dir.path("a.o"));
  ASSERT_EQ(mc.status, 0) << mc.err;
  struct binding_case {
    const char* name;
    const char* symtab_vx;
    const char* symtab_ppc;
    const char* dynsym;
  };
  const binding_case cases[] = {
      {"__GOTT_BASE__", "GLOBAL", "WEAK", "WEAK"},
      {"__GOTT_INDEX__", "GLOBAL", "GLOBAL", "GLOBAL"},
      {"other", "WEAK", "WEAK", "WEAK"},
      {"plain", "GLOBAL", "GLOBAL", "GLOBAL"},
  };
  for (const bool vxworks : {true, false}) {
    SCOPED_TRACE(vxworks ? "vxworks" : "powerpc");
    link_client::LinkClient client(
        vxworks ? &obx_elf32_powerpc_vxworks_vec : &obx_elf32_powerpc_vec,
        link_client::output_kind::shared);
    client.info().want_sysv_hash = 1;
    client.add_input(dir.path("a.o"));
    link_client::layout t;
    t.sections = {{".text", 0x10000, 0, {{"*", {".text"}}}}};
    const std::string out = dir.path(vxworks ? "vx.so" : "ppc.so");
    ASSERT_TRUE(client.link(t, out)) << testing::PrintToString(client.events());
    const auto syms = run_tool(llvm_tool("llvm-readelf") + " --syms -W " + out);
    ASSERT_EQ(syms.status, 0) << syms.err;
    EXPECT_EQ(syms.err, "");
    const auto symtab = bindings(syms.out, ".symtab");
    const auto dynsym = bindings(syms.out, ".dynsym");
    for (const binding_case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(symtab.count(c.name), 1u) << syms.out;
      ASSERT_EQ(dynsym.count(c.name), 1u) << syms.out;
      EXPECT_EQ(symtab.at(c.name), vxworks ? c.symtab_vx : c.symtab_ppc);
      EXPECT_EQ(dynsym.at(c.name), c.dynsym);
    }
    const auto all = run_tool(llvm_tool("llvm-readelf") + " --all -W " + out);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "") << out;
    if (vxworks) continue;
    // ld.lld binds the same names alike in a PowerPC shared object.
    const std::string script = dir.file("layout.ld", client.lld_script(t));
    const std::string theirs = dir.path("lld.so");
    const auto lld = run_tool(client.lld_command(script, theirs));
    ASSERT_EQ(lld.status, 0) << lld.err;
    const auto lld_syms = run_tool(llvm_tool("llvm-readelf") + " --syms -W " + theirs);
    ASSERT_EQ(lld_syms.status, 0) << lld_syms.err;
    const auto lld_symtab = bindings(lld_syms.out, ".symtab");
    const auto lld_dynsym = bindings(lld_syms.out, ".dynsym");
    for (const binding_case& c : cases) {
      SCOPED_TRACE(std::string("lld ") + c.name);
      ASSERT_EQ(lld_symtab.count(c.name), 1u) << lld_syms.out;
      ASSERT_EQ(lld_dynsym.count(c.name), 1u) << lld_syms.out;
      EXPECT_EQ(symtab.at(c.name), lld_symtab.at(c.name));
      EXPECT_EQ(dynsym.at(c.name), lld_dynsym.at(c.name));
    }
  }
}
}  // namespace
