#pragma once

// trackify in-file out-file: converts a 90k or 130k sector image (any format the
// sector image reads) into a timed image file; exit status 0 on success, else 1.
int trackify_main(int argc, char** argv);

// The usage text, on standard output.
void print_trackify_help();
