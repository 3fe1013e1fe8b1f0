#pragma once

// The directory lister: lsdisk [-columns | -r | -t] file...
int lsdisk_main(int argc, char** argv);

// The usage text, on standard output.
void print_lsdisk_help();
