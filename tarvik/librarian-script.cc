// The scanner and parser of librarian scripts.
//
// The language is small enough for a hand-written parser, but users know
// its behaviour from the yacc grammar it grew up with: when a command's
// action runs, which line number an error names, and how the parser
// resynchronises. The parser below therefore works like that LR automaton.
// A token is read only when a decision needs it, so a command whose last
// word completes it runs before its newline is read, while one that ends
// in an optional part runs only once the next token shows the part absent.
// After a syntax error the rest of the line is skipped, and no error is
// reported again until three tokens have been taken.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "tarvik/cli-support.h"
#include "tarvik/librarian.h"
#include "tarvik/tolvi.h"

bool interactive = false;
int linenumber = 0;
std::string yytext;

namespace {

struct keyword {
  const char* upper;
  const char* lower;
  mri_token token;
};

constexpr keyword keywords[] = {
    {"ADDLIB", "addlib", tok_addlib},
    {"ADDMOD", "addmod", tok_addmod},
    {"CLEAR", "clear", tok_clear},
    {"CREATE", "create", tok_create},
    {"DELETE", "delete", tok_delete},
    {"DIRECTORY", "directory", tok_directory},
    {"END", "end", tok_end},
    {"EXTRACT", "extract", tok_extract},
    {"FULLDIR", "fulldir", tok_fulldir},
    {"HELP", "help", tok_help},
    {"LIST", "list", tok_list},
    {"OPEN", "open", tok_open},
    {"REPLACE", "replace", tok_replace},
    {"VERBOSE", "verbose", tok_verbose},
    {"SAVE", "save", tok_save},
};

bool is_name_char(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != '\0' && strchr("$-./:\\_", c) != nullptr);
}

}  // namespace

int yylex() {
  for (;;) {
    int c = getc(stdin);
    switch (c) {
      case EOF:
        return tok_eof;
      case '+': {
        int next = getc(stdin);
        if (next == '\n') {
          linenumber++;
          continue;
        }
        if (next != EOF) ungetc(next, stdin);
        putchar('+');
        continue;
      }
      case '(':
      case ')':
      case ',':
        return c;
      case '*':
      case ';':
        while ((c = getc(stdin)) != EOF && c != '\n') {
        }
        if (c == '\n') ungetc(c, stdin);
        continue;
      case ' ':
        continue;
      case '\n':
        linenumber++;
        return tok_newline;
      default:
        break;
    }
    if (!is_name_char(c)) {
      putchar(c);
      continue;
    }
    yytext.clear();
    do {
      yytext.push_back(static_cast<char>(c));
      c = getc(stdin);
    } while (c != EOF && is_name_char(c));
    if (c != EOF) ungetc(c, stdin);
    for (const keyword& k : keywords)
      if (yytext == k.upper || yytext == k.lower) return k.token;
    return tok_filename;
  }
}

void yyerror(const char*) {
  printf(_("Syntax error in archive script, line %d\n"), linenumber + 1);
}

void prompt() {
  if (!interactive) return;
  printf("TOLVI >");
  fflush(stdout);
}

namespace {

// Names handed to commands become descriptor file names, which must live
// as long as the descriptors: every scanned name is kept, never destroyed.
std::deque<std::string>& scanned_names = *new std::deque<std::string>;

enum class outcome { done, stop, error };

class script_parser {
 public:
  int run();

 private:
  static constexpr int no_token = -1;
  int lookahead_ = no_token;
  // Tokens still to be taken before errors are reported again.
  int errstatus_ = 0;
  mri_name_list* modules_ = nullptr;

  int peek() {
    if (lookahead_ == no_token) lookahead_ = yylex();
    return lookahead_;
  }
  void shift() {
    if (errstatus_ > 0) errstatus_--;
    lookahead_ = no_token;
  }
  const char* take_name() {
    scanned_names.push_back(yytext);
    shift();
    return scanned_names.back().c_str();
  }
  void push_module(const char* name) { modules_ = new mri_name_list{name, modules_}; }
  mri_name_list* take_modules() {
    mri_name_list* list = modules_;
    modules_ = nullptr;
    return list;
  }
  static void free_modules(mri_name_list* list) {
    while (list != nullptr) {
      mri_name_list* next = list->next;
      delete list;
      list = next;
    }
  }

  bool parse_modules(bool parenthesised);
  bool parse_module_list();
  outcome parse_command();
};

// modules: zero or more names, each optionally preceded by a comma. Inside
// parentheses the list must end with ')'; outside it ends at the first
// token that is neither a comma nor a name.
bool script_parser::parse_modules(bool parenthesised) {
  for (;;) {
    int t = peek();
    if (t == tok_comma) {
      shift();
      if (peek() != tok_filename) return false;
    } else if (t != tok_filename) {
      if (!parenthesised) return true;
      if (t != tok_rparen) return false;
      shift();
      return true;
    }
    push_module(take_name());
  }
}

bool script_parser::parse_module_list() {
  if (peek() != tok_lparen) return true;
  shift();
  return parse_modules(true);
}

outcome script_parser::parse_command() {
  int t = peek();
  switch (t) {
    case tok_newline:
      return outcome::done;
    case tok_filename:
      shift();
      yyerror("foo");
      return outcome::done;
    case tok_end:
      shift();
      tolvi_end();
      return outcome::stop;
    case tok_open:
    case tok_create: {
      shift();
      if (peek() != tok_filename) return outcome::error;
      const char* name = take_name();
      tolvi_open(name, t == tok_create);
      return outcome::done;
    }
    case tok_verbose:
      shift();
      verbose = !verbose;
      return outcome::done;
    case tok_clear:
      shift();
      tolvi_clear();
      return outcome::done;
    case tok_save:
      shift();
      tolvi_save();
      return outcome::done;
    case tok_list:
      shift();
      tolvi_list();
      return outcome::done;
    case tok_addmod:
    case tok_extract:
    case tok_replace:
    case tok_delete: {
      shift();
      if (!parse_modules(false)) return outcome::error;
      mri_name_list* list = take_modules();
      if (t == tok_addmod)
        tolvi_addmod(list);
      else if (t == tok_extract)
        tolvi_extract(list);
      else if (t == tok_replace)
        tolvi_replace(list);
      else
        tolvi_delete(list);
      free_modules(list);
      return outcome::done;
    }
    case tok_addlib: {
      shift();
      if (peek() != tok_filename) return outcome::error;
      const char* name = take_name();
      if (!parse_module_list()) return outcome::error;
      mri_name_list* list = take_modules();
      tolvi_addlib(name, list);
      free_modules(list);
      return outcome::done;
    }
    case tok_directory: {
      shift();
      if (peek() != tok_filename) return outcome::error;
      const char* name = take_name();
      if (!parse_module_list()) return outcome::error;
      const char* output_name = peek() == tok_filename ? take_name() : nullptr;
      mri_name_list* list = take_modules();
      tolvi_directory(name, list, output_name);
      free_modules(list);
      return outcome::done;
    }
    default:
      return outcome::error;
  }
}

int script_parser::run() {
  prompt();
  for (;;) {
    if (peek() == tok_eof) return 0;

    outcome result = parse_command();
    if (result == outcome::stop) return 0;
    if (result == outcome::done && peek() == tok_newline) {
      shift();
      prompt();
      continue;
    }

    // A syntax error: report it unless one was reported just before,
    // then skip to the end of the line.
    free_modules(take_modules());
    if (errstatus_ == 0) yyerror("syntax error");
    errstatus_ = 3;
    for (;;) {
      int t = peek();
      if (t == tok_newline) break;
      if (t == tok_eof) return 1;
      lookahead_ = no_token;
    }
    shift();
    prompt();
  }
}

}  // namespace

int yyparse() {
  script_parser parser;
  return parser.run();
}
