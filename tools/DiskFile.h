#pragma once

// The file tool: diskfile COMMAND IMAGE [ARGS] lists, extracts, adds, deletes,
// renames and locks files of DOS 2.x, MyDOS and SpartaDOS disk images and
// checks their consistency. Exit status 0, 1 after a failure, 2 after a usage
// error.
int diskfile_main(int argc, char** argv);

// The usage text, on standard output.
void print_diskfile_help();
