// The scrubber's state machine.
//
// Every step reads some input and writes at most one byte; where the rules
// write two (a blank before the byte that follows), the step puts that byte
// back and writes only the blank, so that a call can end after any write
// and the next call goes on exactly there. The output therefore never
// depends on the size of the output room or on where the source split its
// blocks: a call whose room filled just before the end of the input leaves
// the end-of-input rules to the next call, which applies them as a larger
// room would have.

#include "vemra/app.h"

#include <cstdio>
#include <cstring>

#include <libiberty/libiberty.h>

#include "vemra/config/tc-ppc.h"
#include "vemra/messages.h"

struct scrub_state {
  int state;
  int old_state;
  const char* out_string;
  char out_buf[20];
  int add_newlines;
  char* saved_input;  // an owned copy, or null
  size_t saved_input_len;
  bool input_ended;
};

namespace {

constexpr int end_of_input = -1;
constexpr const char symbol_chars[] =
    "$._ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr const char linefile_text[] = "\t.linefile ";

signed char lex[256];

int state;
int old_state;
const char* out_string;
char out_buf[20];
int add_newlines;
// Input left unread when the output filled; it lies in input_buffer or
// one_char_buf.
char* saved_input;
size_t saved_input_len;
char input_buffer[scrub_input_block];
char quotechar;
char one_char_buf[1];
// Set when a call ended through an end-of-input rule, cleared by new
// input: only then has the next call nothing left to do.
bool input_ended;

bool is_lex(int c, scrub_class cls) { return c >= 0 && lex[c] == cls; }

void set_class(const char* chars, scrub_class cls) {
  for (const char* p = chars; *p != '\0'; p++) lex[static_cast<unsigned char>(*p)] = cls;
}

// One call of do_scrub_chars: the read and write cursors.
class scrub_call {
 public:
  scrub_call(scrub_source_fn get, char* out, size_t room)
      : get_(get), to_(out), toend_(out + room) {}

  // The first block: the unread input, else a new one. False when the
  // end of the input was met and handled before.
  bool start() {
    if (saved_input != nullptr) {
      from_ = saved_input;
      fromend_ = saved_input + saved_input_len;
      return true;
    }
    const size_t n = get_(input_buffer, sizeof input_buffer);
    from_ = fromend_ = input_buffer;
    if (n == 0) return !input_ended;
    fromend_ = input_buffer + n;
    input_ended = false;
    return true;
  }

  void run() {
    while (step()) {
    }
  }

  // Saves the unread input for the next call.
  void finish() {
    if (from_ < fromend_) {
      saved_input = from_;
      saved_input_len = static_cast<size_t>(fromend_ - from_);
    } else {
      saved_input = nullptr;
      saved_input_len = 0;
    }
  }

  char* to() const { return to_; }

 private:
  int getc() {
    if (from_ < fromend_) return static_cast<unsigned char>(*from_++);
    saved_input = nullptr;
    const size_t n = get_(input_buffer, sizeof input_buffer);
    from_ = fromend_ = input_buffer;
    if (n == 0) return end_of_input;
    fromend_ = input_buffer + n;
    input_ended = false;
    return static_cast<unsigned char>(*from_++);
  }

  // Only ever after a byte was read, so there is room before the cursor.
  void ungetc(int c) { *--from_ = static_cast<char>(c); }

  // True when the room is now full and the call must end.
  bool put(int c) {
    *to_++ = static_cast<char>(c);
    return to_ >= toend_;
  }

  size_t room() const { return static_cast<size_t>(toend_ - to_); }

  // Ends the call through an end-of-input rule.
  bool ended_by_input() {
    input_ended = true;
    return false;
  }

  bool emit_step() {
    const char c = *out_string++;
    if (*out_string == '\0') {
      state = old_state;
      old_state = SCRUB_IN_OPERANDS;
    }
    return !put(c);
  }

  bool string_end_of_input() {
    korvo_warn(_("end of file in string; '%c' inserted"), quotechar);
    state = old_state;
    one_char_buf[0] = '\n';
    from_ = one_char_buf;
    fromend_ = one_char_buf + 1;
    return !put(quotechar);
  }

  bool step() {
    switch (state) {
      case SCRUB_EMIT_TEXT:
        return emit_step();
      case SCRUB_LINE_MARKER:
        return line_marker_step();
      case SCRUB_IN_STRING:
        return string_step();
      case SCRUB_STRING_ESCAPE:
        return string_escape_step();
      default:
        return generic_step(getc());
    }
  }

  bool line_marker_step() {
    int c = getc();
    if (c == end_of_input) return ended_by_input();
    if (c >= '0' && c <= '9') return !put(c);
    while (is_lex(c, SCRUB_CLASS_WHITESPACE)) c = getc();
    if (c == '"') {
      quotechar = static_cast<char>(c);
      state = SCRUB_IN_STRING;
      old_state = SCRUB_IN_OPERANDS;
      return !put(c);
    }
    while (c != end_of_input && c != '\n') c = getc();
    state = SCRUB_LINE_START;
    if (c == end_of_input) return ended_by_input();
    return !put('\n');
  }

  bool string_step() {
    // A run of plain bytes in one go.
    while (from_ < fromend_ && to_ < toend_) {
      const char c = *from_;
      if (c == '\\' || c == quotechar || c == '\n') break;
      *to_++ = c;
      from_++;
    }
    if (to_ >= toend_) return false;
    const int c = getc();
    if (c == end_of_input) return string_end_of_input();
    if (c == static_cast<unsigned char>(quotechar)) {
      state = old_state;
    } else if (c == '\\') {
      state = SCRUB_STRING_ESCAPE;
    }
    return !put(c);
  }

  bool string_escape_step() {
    state = SCRUB_IN_STRING;
    const int c = getc();
    if (c == '\n') {
      // The continuation becomes "\\n"; the line count comes back through
      // a deferred newline.
      ungetc('n');
      add_newlines++;
      return !put('\\');
    }
    if (c == end_of_input) return string_end_of_input();
    return !put(c);
  }

  bool generic_step(int ch) {
    if (ch == end_of_input) {
      if (state != SCRUB_LINE_START) {
        korvo_warn(_("end of file not at end of a line; newline inserted"));
        state = SCRUB_LINE_START;
        put('\n');
      }
      return ended_by_input();
    }
    switch (lex[ch]) {
      case SCRUB_CLASS_WHITESPACE:
        return white_space();
      case SCRUB_CLASS_NEWLINE:
        if (add_newlines > 0) {
          add_newlines--;
          ungetc(ch);
        }
        state = SCRUB_LINE_START;
        return !put(ch);
      case SCRUB_CLASS_SEPARATOR:
        state = SCRUB_LINE_START;
        return !put(ch);
      case SCRUB_CLASS_COLON:
        if (state == SCRUB_OPERAND_SYMBOL || state == SCRUB_AFTER_SYMBOL_SPACE)
          state = SCRUB_IN_OPERANDS;
        else if (state != SCRUB_IN_OPERANDS)
          state = SCRUB_AFTER_INDENT;
        return !put(ch);
      case SCRUB_CLASS_SLASH:
        return slash(ch);
      case SCRUB_CLASS_STRING_QUOTE:
        quotechar = static_cast<char>(ch);
        if (state == SCRUB_AFTER_SYMBOL_SPACE) {
          // The pending blank first; the quote is read again in the
          // operands, which opens the string exactly as here.
          state = SCRUB_IN_OPERANDS;
          ungetc(ch);
          return !put(' ');
        }
        old_state = state == SCRUB_OPERAND_SYMBOL ? SCRUB_IN_OPERANDS : state;
        state = SCRUB_IN_STRING;
        return !put(ch);
      case SCRUB_CLASS_CHAR_QUOTE:
        return char_quote(ch);
      case SCRUB_CLASS_LINE_COMMENT:
        if (state == SCRUB_LINE_START || state == SCRUB_AFTER_INDENT) return line_comment(ch);
        if (strchr(ppc_comment_chars, ch) != nullptr) return comment();
        return class_none(ch, false);
      case SCRUB_CLASS_COMMENT:
        return comment();
      case SCRUB_CLASS_SYMBOL:
        if (state == SCRUB_AFTER_SYMBOL_SPACE) {
          ungetc(ch);
          state = SCRUB_IN_OPERANDS;
          return !put(' ');
        }
        if (state == SCRUB_IN_OPERANDS) state = SCRUB_OPERAND_SYMBOL;
        return class_none(ch, true);
      default:
        return class_none(ch, false);
    }
  }

  // White space has been read; also entered after a block comment.
  bool white_space() {
    int ch;
    do ch = getc();
    while (is_lex(ch, SCRUB_CLASS_WHITESPACE));
    if (ch == end_of_input) return ended_by_input();
    if (state == SCRUB_LINE_START) {
      state = SCRUB_AFTER_INDENT;
      ungetc(ch);
      return !put(' ');
    }
    if (is_lex(ch, SCRUB_CLASS_COMMENT) || is_lex(ch, SCRUB_CLASS_SEPARATOR) || ch == '/') {
      ungetc(ch);
      return true;
    }
    if ((state == SCRUB_IN_OPCODE || state == SCRUB_FIRST_WORD) && ch == ':') {
      state = SCRUB_AFTER_INDENT;
      return !put(ch);
    }
    switch (state) {
      case SCRUB_AFTER_INDENT:
      case SCRUB_IN_OPERANDS:
        ungetc(ch);
        return true;
      case SCRUB_IN_OPCODE:
      case SCRUB_FIRST_WORD:
        state = SCRUB_IN_OPERANDS;
        ungetc(ch);
        return !put(' ');
      case SCRUB_OPERAND_SYMBOL:
      case SCRUB_AFTER_SYMBOL_SPACE:
        state = SCRUB_AFTER_SYMBOL_SPACE;
        ungetc(ch);
        return true;
      default:
        korvo_fatal(_("Case value %ld unexpected at line %d of file \"%s\"\n"),
                    static_cast<long>(state), 960, VEMRA_SOURCE_ROOT "app");
    }
  }

  bool slash(int ch) {
    int c = getc();
    if (c == '*') {
      c = getc();
      for (;;) {
        if (c == end_of_input) {
          korvo_warn(_("end of file in multiline comment"));
          break;
        }
        if (c == '*') {
          do c = getc();
          while (c == '*');
          if (c == '/') break;
          continue;
        }
        if (c == '\n') add_newlines++;
        c = getc();
      }
      return white_space();
    }
    if (c != end_of_input) ungetc(c);
    if (state == SCRUB_OPERAND_SYMBOL || state == SCRUB_AFTER_SYMBOL_SPACE)
      state = SCRUB_IN_OPERANDS;
    return !put(ch);
  }

  bool char_quote(int ch) {
    if (state == SCRUB_AFTER_SYMBOL_SPACE) {
      state = SCRUB_IN_OPERANDS;
      ungetc(ch);
      return !put(' ');
    }
    int c = getc();
    int value;
    if (c == end_of_input) {
      korvo_warn(_("end of file after a one-character quote; \\0 inserted"));
      value = 0;
    } else if (c == '\\') {
      c = getc();
      if (c == end_of_input) {
        korvo_warn(_("end of file in escape character"));
        value = '\\';
      } else {
        value = process_escape(c);
      }
    } else {
      value = c;
    }
    snprintf(out_buf, sizeof out_buf, "%d", static_cast<unsigned char>(value));
    // The closing apostrophe is optional.
    c = getc();
    if (c != '\'' && c != end_of_input) ungetc(c);
    if (out_buf[1] == '\0') return !put(out_buf[0]);
    old_state = state == SCRUB_OPERAND_SYMBOL ? SCRUB_IN_OPERANDS : state;
    state = SCRUB_EMIT_TEXT;
    out_string = out_buf;
    return emit_step();
  }

  bool line_comment(int comment_char) {
    int c;
    do c = getc();
    while (is_lex(c, SCRUB_CLASS_WHITESPACE));
    if (c == end_of_input) {
      korvo_warn(_("end of file in comment; newline inserted"));
      state = SCRUB_LINE_START;
      return !put('\n');
    }
    if (c >= '0' && c <= '9' && state == SCRUB_LINE_START && comment_char == '#') {
      ungetc(c);
      old_state = SCRUB_LINE_MARKER;
      state = SCRUB_EMIT_TEXT;
      out_string = linefile_text;
      return emit_step();
    }
    while (c != '\n') {
      c = getc();
      if (c == end_of_input) {
        korvo_warn(_("end of file in comment; newline inserted"));
        break;
      }
    }
    state = SCRUB_LINE_START;
    return !put('\n');
  }

  bool comment() {
    int c;
    do c = getc();
    while (c != '\n' && c != end_of_input);
    if (c == end_of_input) korvo_warn(_("end of file in comment; newline inserted"));
    state = SCRUB_LINE_START;
    return !put('\n');
  }

  bool class_none(int ch, bool symbol) {
    switch (state) {
      case SCRUB_LINE_START:
        state = SCRUB_FIRST_WORD;
        break;
      case SCRUB_AFTER_INDENT:
        state = SCRUB_IN_OPCODE;
        break;
      case SCRUB_OPERAND_SYMBOL:
        if (!is_lex(ch, SCRUB_CLASS_SYMBOL)) state = SCRUB_IN_OPERANDS;
        break;
      case SCRUB_AFTER_SYMBOL_SPACE:
        state = SCRUB_IN_OPERANDS;
        if (ch == '\\') {
          // A macro parameter reference stays apart from the symbol before.
          ungetc(ch);
          return !put(' ');
        }
        break;
      default:
        break;
    }
    if (put(ch)) return false;
    if (symbol && room() >= 2) {
      // The rest of a name in one go, all but its last byte, which the
      // next step handles as usual; the state comes out the same.
      const char* run = from_;
      while (run < fromend_ && (is_lex(static_cast<unsigned char>(*run), SCRUB_CLASS_NONE) ||
                                is_lex(static_cast<unsigned char>(*run), SCRUB_CLASS_SYMBOL)))
        run++;
      size_t n = static_cast<size_t>(run - from_);
      if (n > 0) n--;
      if (n > room() - 1) n = room() - 1;
      memcpy(to_, from_, n);
      to_ += n;
      from_ += n;
    }
    return true;
  }

  scrub_source_fn get_;
  char* to_;
  char* toend_;
  char* from_ = nullptr;
  char* fromend_ = nullptr;
};

}  // namespace

void do_scrub_begin(int) {
  memset(lex, 0, sizeof lex);
  set_class(" \t\r", SCRUB_CLASS_WHITESPACE);
  set_class("\n", SCRUB_CLASS_NEWLINE);
  set_class(":", SCRUB_CLASS_COLON);
  set_class("\"", SCRUB_CLASS_STRING_QUOTE);
  set_class("'", SCRUB_CLASS_CHAR_QUOTE);
  set_class(symbol_chars, SCRUB_CLASS_SYMBOL);
  for (int c = 128; c < 256; c++) lex[c] = SCRUB_CLASS_SYMBOL;
  set_class(ppc_symbol_chars, SCRUB_CLASS_SYMBOL);
  set_class(ppc_comment_chars, SCRUB_CLASS_COMMENT);
  set_class(line_comment_chars, SCRUB_CLASS_LINE_COMMENT);
  set_class(line_separator_chars, SCRUB_CLASS_SEPARATOR);
  if (lex[static_cast<unsigned char>('/')] == SCRUB_CLASS_NONE)
    lex[static_cast<unsigned char>('/')] = SCRUB_CLASS_SLASH;
}

scrub_class scrub_class_of(unsigned char c) { return static_cast<scrub_class>(lex[c]); }

int64_t do_scrub_chars(scrub_source_fn get, char* out, size_t room) {
  if (room == 0) return 0;
  scrub_call call(get, out, room);
  if (!call.start()) return 0;
  call.run();
  call.finish();
  return call.to() - out;
}

scrub_state* app_push() {
  auto* saved = static_cast<scrub_state*>(xmalloc(sizeof(scrub_state)));
  saved->state = state;
  saved->old_state = old_state;
  saved->out_string = out_string;
  memcpy(saved->out_buf, out_buf, sizeof out_buf);
  saved->add_newlines = add_newlines;
  if (saved_input == nullptr) {
    saved->saved_input = nullptr;
    saved->saved_input_len = 0;
  } else {
    saved->saved_input = static_cast<char*>(xmalloc(saved_input_len));
    memcpy(saved->saved_input, saved_input, saved_input_len);
    saved->saved_input_len = saved_input_len;
  }
  saved->input_ended = input_ended;

  state = SCRUB_LINE_START;
  saved_input = nullptr;
  saved_input_len = 0;
  add_newlines = 0;
  input_ended = false;
  return saved;
}

void app_pop(scrub_state* saved) {
  state = saved->state;
  old_state = saved->old_state;
  out_string = saved->out_string;
  memcpy(out_buf, saved->out_buf, sizeof out_buf);
  add_newlines = saved->add_newlines;
  input_ended = saved->input_ended;
  if (saved->saved_input == nullptr) {
    saved_input = nullptr;
    saved_input_len = 0;
  } else {
    if (saved->saved_input_len > sizeof input_buffer)
      korvo_assert(VEMRA_SOURCE_ROOT "app", 298, "app_pop");
    memcpy(input_buffer, saved->saved_input, saved->saved_input_len);
    saved_input = input_buffer;
    saved_input_len = saved->saved_input_len;
    free(saved->saved_input);
  }
  free(saved);
}

int process_escape(int ch) {
  switch (ch) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return ch;
  }
}
