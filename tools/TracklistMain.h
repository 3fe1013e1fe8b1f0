#pragma once

// tracklist atp-file: prints the timed image as indented text on standard
// output; exit status 0 on success, else 1.
int tracklist_main(int argc, char** argv);

// The usage text, on standard output.
void print_tracklist_help();
