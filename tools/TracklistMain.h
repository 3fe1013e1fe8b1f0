#pragma once

// tracklist atp-file: prints the timed image as indented text on standard
// output; exit status 0 on success, else 1.
int tracklist_main(int argc, char** argv);

// The help text on standard output: the usage text, then what the tool does
// and its options and arguments explained.
void print_tracklist_help();
