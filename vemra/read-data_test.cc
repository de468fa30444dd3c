// The data directives and the value emitter: truncation of constants,
// numbers wider than 64 bits, string widths and escapes, floating images,
// LEB128, binary and source inclusion, and strings that run to the end of
// the buffer; each checked on the bytes of the object korvo writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemra/core-test-support.h"
#include "vemra/korvo-test-support.h"
#include "vemra/read.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::scratch_dir;
using write_test::assemble;

// An empty part is found in any text, so a caller that expects no message must compare the text
// with "" itself.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct data_case {
  const char* source;      // the statements after ".data"
  const char* bytes;       // .data as hex
  const char* messages;    // what must be reported, "" for nothing
};

const data_case data_cases[] = {
    // The truncation table: bytes, then halves.
    {".byte 255", "ff", ""},
    {".byte -1", "ff", ""},
    {".byte 256", "00", "t.s:2: Warning: value 0x100 truncated to 0x0"},
    {".byte -129", "7f", "t.s:2: Warning: value 0xffffffffffffff7f truncated to 0x7f"},
    {".byte 0x12345", "45", "t.s:2: Warning: value 0x12345 truncated to 0x45"},
    {".short 255", "00ff", ""},
    {".short -1", "ffff", ""},
    {".short 256", "0100", ""},
    {".short -129", "ff7f", ""},
    {".short 0x12345", "2345", "t.s:2: Warning: value 0x12345 truncated to 0x2345"},
    {".hword 1\n.word 2\n.int 3\n.dc.w 4\n.dc.l 5\n.dc 6\n.dc.b 7",
     "000100020000000300040000000500060" "7", ""},
    {".quad -2", "fffffffffffffffe", ""},
    // Wider than 64 bits: the fill words follow the constant's sign.
    {".octa 1", "00000000000000000000000000000001", ""},
    {".octa -1", "ffffffffffffffffffffffffffffffff", ""},
    {".octa -1+2", "00000000000000000000000000000001", ""},
    {".octa 0xffffffffffffffff", "0000000000000000ffffffffffffffff", ""},
    {".octa 0x112233445566778899aabbccddeeff00", "112233445566778899aabbccddeeff00", ""},
    {".octa -0x112233445566778899", "ffffffffffffffeeddccbbaa99887767", ""},
    {".quad 0x112233445566778899", "2233445566778899", "t.s:2: Warning: bignum truncated to 8 bytes"},
    {".byte 0x112233445566778899", "99", "t.s:2: Warning: bignum truncated to 1 bytes"},
    {".quad 0xffffffffffffffffff", "ffffffffffffffff", "t.s:2: Warning: bignum truncated to 8 bytes"},
    // Strings and their widths.
    {".ascii \"a\\x41\\101\"", "614141", ""},
    {".ascii \"\\b\\f\\n\\r\\t\\v\\\\\\\"\\q\"", "080c0a0d090b5c2271", ""},
    {".ascii \"\\18\\777\\x1234\"", "10ff34", ""},
    {".asciz \"ab\", \"\"", "61620000", ""},
    {".string8 \"a\"\n.string16 \"ab\"", "6100006100620000", ""},
    {".string32 \"a\"\n.string64 \"b\"", "00000061000000000000000000000062" "0000000000000000", ""},
    {".ascii <65>, \"b\", <0x43>", "416243", ""},
    {".ascii", "", ""},
    {".ascii \"x\" 1", "78", "t.s:2: Error: junk at end of line, first unrecognized character is `1'"},
    {".ascii <1", "01", "t.s:2: Error: expected <nn>"},
    // Floating images, both byte orders being the target's.
    {".float 0f:3fc00000, :4000_0000", "3fc0000040000000", ""},
    {".double 0d:3ff8, :1", "3ff80000000000001000000000000000", ""},
    {".dc.x 0x:1", "100000000000000000000000", ""},
    {".dcb.s 2, 0f:3f80", "3f8000003f800000", ""},
    {".float 0f:112233445", "", "t.s:2: Warning: floating point constant too large"},
    {".float 1.5", "3fc00000", ""},
    {".dcb.d 1 0d:1", "", "t.s:2: Error: missing value"},
    // LEB128.
    {".uleb128 128\n.sleb128 -1\n.uleb128 0, 127\n.sleb128 63, 64, -64, -65", "80017f007f3fc00040bf7f", ""},
    {".uleb128 0x123456789abcdef0123", "a382bcefbcb5e2b3c5c604", ""},
    {".sleb128 -0x123456789abcdef0123", "ddfdc390c3ca9dccbab97b", ""},
    {".sleb128 0xffffffffffffffff", "ffffffffffffffffff01", ""},
    {".uleb128 -1", "ffffffffffffffffff01", ""},
    {".uleb128 undefined_symbol", "00", ""},
    {".uleb128 .L1-.L0\n.L0: .balign 4\n.L1:", "03000000", ""},
    // Distances between labels already placed, either way round.
    {".L2: .long 0\n.L3: .sleb128 .L2-.L3, .L3-.L2\n.uleb128 .L3-.L2", "000000007c0404", ""},
    // Data errors.
    {".int \"x\"", "", "t.s:2: Error: unexpected `\"' in expression"},
    {".long ,1", "0000000000000001", "t.s:2: Warning: zero assumed for missing expression"},
    {".long 1.0e1", "", "t.s:2: Error: junk at end of line"},
    {".long", "", ""},
};

// The table's tests run under the name Cases/DataDirectives, so the plain tests below can use
// DataDirectives as their suite name without mixing two fixtures in one suite.
class DataDirectives : public ::testing::TestWithParam<data_case> {};

// Each row is assembled in a scratch directory of its own, then judged first on its messages and
// then on its exit status and section bytes.
TEST_P(DataDirectives, GiveTheseBytes) {
  scratch_dir dir;
  const data_case& c = GetParam();
  const write_test::assembly a = assemble(dir, std::string(".data\n") + c.source + "\n");
  // The empty case needs its own comparison, since a substring search for "" would succeed
  // whatever was reported.
  if (c.messages[0] == '\0') {
    EXPECT_EQ(a.run.err, "");
  } else {
    EXPECT_TRUE(has(a.run.err, c.messages)) << a.run.err;
  }
  // A warning still leaves an object and status 0, so the bytes are compared for those rows too; a
  // row that reports an error is checked for status 1 instead. The match is case-sensitive: "Fatal
  // error:" does not count here and would fail on the status.
  if (!has(a.run.err, "Error:")) {
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.object.bytes(".data"), c.bytes) << c.source;
  } else {
    EXPECT_EQ(a.run.status, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DataDirectives, ::testing::ValuesIn(data_cases),
                         [](const ::testing::TestParamInfo<data_case>& info) {
                           // The name comes from the row's position, counted from 0, so a row
                           // inserted in the middle renumbers the cases after it. Googletest wants
                           // these names unique and made of letters, digits and underscores, which
                           // rules out using the source text.
                           return "case" + std::to_string(info.index);
                         });

TEST(DataDirectives, SymbolsBecomeFixupsOfTheSize) {
  scratch_dir dir;
  write_test::assembly a = assemble(dir, ".data\n.byte s\n.short s\n.long s\n.dc.a s+1\n.long s-.\n");
  // One byte has no relocation in this format; the rest do.
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: reloc 7 not supported by object file format")) << a.run.err;
  // The same statements without the byte, so that the run succeeds and its relocations can be
  // read.
  a = assemble(dir, ".data\n.short s\n.long s\n.dc.a s+1\n.long s-.\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // Fourteen zero bytes, 2 + 4 + 4 + 4: the 1 of "s+1" is not stored in the section but appears as
  // the addend of its relocation.
  EXPECT_EQ(a.object.bytes(".data"), "0000000000000000000000000000");
  // Each line gives the offset in hex, the relocation type, and the symbol with its addend. The
  // offsets follow the sizes before them: 0, 2, 6 and 10. "s-." differs from a plain ".long s" in
  // its type, 26 against 1, not in its addend.
  EXPECT_EQ(a.object.relocs_of(".data"),
            "00000000 3 s+0\n00000002 1 s+0\n00000006 1 s+1\n0000000a 26 s+0\n");
  a = assemble(dir, ".data\n.quad s\n");
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: reloc 1 not supported by object file format")) << a.run.err;
  // Sixteen bytes are refused by size, with a different message from the eight-byte case, which is
  // refused by relocation number.
  a = assemble(dir, ".data\n.octa s\n");
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: unsupported OBX relocation size 16")) << a.run.err;
}

TEST(DataDirectives, RvaNeedsASymbol) {
  scratch_dir dir;
  write_test::assembly a = assemble(dir, ".data\n.rva s\n");
  // The format has no image-relative relocation.
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: reloc 15 not supported by object file format")) << a.run.err;
  // A constant has no symbol to be relative to, and this stops the run with a fatal error.
  a = assemble(dir, ".data\n.rva 5\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:2: Fatal error: rva without symbol")) << a.run.err;
}

TEST(DataDirectives, IncbinSkipAndCount) {
  scratch_dir dir;
  // The length is given because the first byte is zero; built from the bare literal, the string
  // would end there and the file would be empty.
  dir.write("b.bin", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10));
  struct incbin_case {
    const char* statement;
    const char* bytes;
    const char* message;
  };
  // Without a count the rest of the file is taken, so the messages show size minus skip: 10 - 11 =
  // -1 and 10 - (-1) = 11. A skip equal to the size is valid and gives no bytes and no message,
  // whereas an explicit count of zero earns a warning.
  const incbin_case cases[] = {
      {".incbin \"b.bin\"", "00010203040506070809", ""},
      {".incbin \"b.bin\", 2, 3", "020304", ""},
      {".incbin \"b.bin\", 8", "0809", ""},
      {".incbin \"b.bin\", 10", "", ""},
      {".incbin \"b.bin\", 0, 0", "", "t.s:2: Warning: .incbin count zero, ignoring `b.bin'"},
      {".incbin \"b.bin\", 2, 100", "", "t.s:2: Error: skip (2) or count (100) invalid for file size (10)"},
      {".incbin \"b.bin\", 11", "", "t.s:2: Error: skip (11) or count (-1) invalid for file size (10)"},
      {".incbin \"b.bin\", -1", "", "t.s:2: Error: skip (-1) or count (11) invalid for file size (10)"},
      // skip + count would wrap: no sum is formed.
      {".incbin \"b.bin\", 0x7fffffffffffffff, 0x7fffffffffffffff", "",
       "t.s:2: Error: skip (9223372036854775807) or count (9223372036854775807) invalid for file size (10)"},
      {".incbin \"nope.bin\"", "", "t.s:2: Error: file not found: nope.bin"},
      {".incbin b.bin", "", "t.s:2: Error: missing string"},
  };
  // The checks do not stop the loop, and each prints its statement, since the cases have no test
  // names to tell them apart.
  for (const incbin_case& c : cases) {
    const write_test::assembly a = assemble(dir, std::string(".data\n") + c.statement + "\n");
    if (c.message[0] == '\0') {
      EXPECT_EQ(a.run.err, "") << c.statement;
      EXPECT_EQ(a.object.bytes(".data"), c.bytes) << c.statement;
    } else {
      EXPECT_TRUE(has(a.run.err, c.message)) << c.statement << "\n" << a.run.err;
    }
  }
}

TEST(DataDirectives, IncbinAndIncludeSearchThePath) {
  scratch_dir dir;
  std::filesystem::create_directory(dir.file("inc"));
  dir.write("inc/b.bin", "AB");
  dir.write("inc/i.s", ".byte 0x11\n");
  write_test::assembly a =
      assemble(dir, ".data\n.incbin \"b.bin\"\n.include \"i.s\"\n.byte 0x22\n", {"-I", "inc"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // 4142 is the binary file, 11 the included source, and 22 shows that reading goes on in the
  // outer file after the include.
  EXPECT_EQ(a.object.bytes(".data"), "41421122");

  // "." comes first on the path.
  dir.write("i.s", ".byte 0x33\n");
  // Both i.s and inc/i.s exist now, so 33 instead of 11 tells which one was taken.
  a = assemble(dir, ".data\n.include \"i.s\"\n", {"-I", "inc"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "33");

  // Both are dependencies of the object.
  a = assemble(dir, ".data\n.incbin \"b.bin\"\n.include \"i.s\"\n", {"-I", "inc", "--MD", "deps"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // The names are recorded as the search found them, with the directory in front. This relies on
  // the i.s written in the step above.
  const std::string deps = dir.read("deps");
  EXPECT_TRUE(has(deps, "inc/b.bin")) << deps;
  EXPECT_TRUE(has(deps, "./i.s")) << deps;

  // Without -I the name itself, and messages name the included file.
  a = assemble(dir, ".data\n.include \"inc/i.s\"\n.include \"missing.s\"\n");
  EXPECT_TRUE(has(a.run.err, "missing.s")) << a.run.err;
  dir.write("inc/bad.s", ".byte 1\n.err\n");
  a = assemble(dir, ".data\n.include \"bad.s\"\n", {"-I", "inc"});
  EXPECT_TRUE(has(a.run.err, "inc/bad.s:2: Error: .err encountered")) << a.run.err;
}

TEST(DataDirectives, AStringOpenAtTheEndOfTheBufferEndsThere) {
  scratch_dir dir;
  // Without the scrubber nothing closes the string: it takes the rest of
  // the text and ends at the buffer's end with the warning.
  const write_test::assembly a = assemble(dir, ".data\n.ascii \"ab\n.long 5\n", {"-f"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:2: Warning: unterminated string; newline inserted")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "Warning: missing closing `\"'")) << a.run.err;
  // The string's bytes are ab, a newline, the text ".long 5" and the last newline. The directive
  // was swallowed as text, so no 00000005 follows.
  EXPECT_EQ(a.object.bytes(".data"), "61620a2e6c6f6e6720350a");
}

TEST(DataDirectives, UnescapedAndEscapedNewlinesInAString) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".data\n.ascii \"a\\\nb\"\n.err\n", {"-f"});
  EXPECT_TRUE(has(a.run.err, "t.s:2: Warning: unterminated string; newline inserted")) << a.run.err;
  // The escaped newline does not count a line.
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: .err encountered")) << a.run.err;
}

// These tests call the encoders and the string reader directly, where the ones above look at the
// result of a whole run.
class DataFixture : public core_test::core_fixture {};

TEST_F(DataFixture, LebEncodersAgreeOnBignumsAndWords) {
  // Sixteen bytes are enough: the longest number below takes ten.
  uint8_t out[16];
  EXPECT_EQ(sizeof_leb128(0, 0), 1u);
  // The last argument selects signed encoding. Sixty-four one bits need ten groups of seven when
  // unsigned, but read as signed they are -1, which fits one byte.
  EXPECT_EQ(sizeof_leb128(~uint64_t{0}, 0), 10u);
  EXPECT_EQ(sizeof_leb128(~uint64_t{0}, 1), 1u);
  // As a signed number this is the lowest 64-bit value: nine groups carry 63 zero bits, and the
  // tenth holds bit 63 and its sign extension, hence 7f.
  EXPECT_EQ(output_leb128(out, uint64_t{1} << 63, 1), 10u);
  EXPECT_EQ(out[9], 0x7f);
  // A word count with high zero words: unsigned drops them, signed keeps
  // the one that makes the number positive.
  const uint16_t words[] = {0xffff, 0xffff, 0xffff, 0xffff, 0};
  // Words are stored least significant first, so these five hold 2^64 - 1. Nine groups of seven
  // leave a single one bit for the tenth byte, in both encodings.
  EXPECT_EQ(output_big_leb128(out, words, 5, 0), 10u);
  EXPECT_EQ(out[9], 0x01);
  EXPECT_EQ(output_big_leb128(out, words, 5, 1), 10u);
  EXPECT_EQ(out[9], 0x01);
  // With no output buffer just the size is returned. Leaving out the zero word turns the same ones
  // into -1.
  EXPECT_EQ(output_big_leb128(nullptr, words, 4, 1), 1u);  // -1
  // The value is -65536. Bits 0 to 13 are zero and give 80 80; bits 14 to 20 are two zeros and
  // five ones, 7c, whose bit 6 is set, so the sign is already right and the encoding ends.
  const uint16_t minus_two_to_the_16[] = {0, 0xffff, 0xffff};
  EXPECT_EQ(output_big_leb128(out, minus_two_to_the_16, 3, 1), 3u);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(out[2], 0x7c);
}

TEST_F(DataFixture, NextCharOfStringStopsAtTheBufferLimit) {
  // "ab\" with the limit right after the backslash: the escape has nothing
  // to read and the string ends there.
  char text[] = "ab\\";
  input_line_pointer = text;
  // The limit is the position of the literal's closing zero, one past the backslash.
  buffer_limit = text + 3;
  std::string got;
  const std::string messages = messages_of([&] {
    // The result is kept in an int because values from 256 up mark the end of the string and would
    // be lost in a char.
    int c;
    while ((c = next_char_of_string()) < 256) got += static_cast<char>(c);
  });
  EXPECT_EQ(got, "ab");
  // The reader must stop exactly at the limit and not step over it while looking for the escaped
  // character.
  EXPECT_EQ(input_line_pointer, buffer_limit);
  EXPECT_TRUE(has(messages, "Warning: missing closing `\"'")) << messages;
  // The limit is a global that points into a local array, so it is cleared before that array goes
  // away.
  buffer_limit = nullptr;
}

}  // namespace
