#pragma once

// The directory lister: lsdisk [-columns | -r | -t] file...
int lsdisk_main(int argc, char** argv);

// The help text on standard output: the usage text, then what the tool does
// and its options and arguments explained.
void print_lsdisk_help();
