// Librarian scripts (tolvi -M): a line-oriented command language in the
// style of the MRI librarian, read from standard input, that edits one
// output archive in memory and saves it on request.
#pragma once

#include <string>

#include "obx/obx.h"

// One cell of a module list. Lists are built by prepending, so commands
// receive the names last first.
struct mri_name_list {
  const char* name;
  mri_name_list* next;
};

// Tokens of the scanner. Single characters stand for themselves.
enum mri_token : int {
  tok_eof = 0,
  tok_newline = '\n',
  tok_lparen = '(',
  tok_rparen = ')',
  tok_comma = ',',
  tok_addlib = 256,
  tok_addmod,
  tok_clear,
  tok_create,
  tok_delete,
  tok_directory,
  tok_end,
  tok_extract,
  tok_fulldir,
  tok_help,
  tok_list,
  tok_open,
  tok_replace,
  tok_verbose,
  tok_save,
  tok_filename,
};

extern bool interactive;
extern int linenumber;

// The scanner reads standard input; the text of a file-name token is left
// in yytext.
int yylex();
extern std::string yytext;
void yyerror(const char* message);
int yyparse();
void prompt();

void tolvi_open(const char* name, bool create);
void tolvi_addlib(const char* name, mri_name_list* modules);
void tolvi_addmod(mri_name_list* modules);
void tolvi_clear();
void tolvi_delete(mri_name_list* modules);
void tolvi_directory(const char* name, mri_name_list* modules, const char* output_name);
void tolvi_end();
void tolvi_extract(mri_name_list* modules);
void tolvi_list();
void tolvi_replace(mri_name_list* modules);
void tolvi_save();

void map_over_list(obx* arch, void (*function)(obx*, obx*), mri_name_list* modules);
void tolvi_addlib_doer(obx* aobx, obx* prev);
void tolvi_directory_doer(obx* aobx, obx* prev);
