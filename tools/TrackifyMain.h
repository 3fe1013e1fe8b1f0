#pragma once

// trackify in-file out-file: converts a 90k or 130k sector image (any format the
// sector image reads) into a timed image file, one timed format into the other,
// or a timed image back into a sector image; exit status 0 on success, 1 on
// failure or when sectors lost the copy protection that only a timed image holds.
int trackify_main(int argc, char** argv);

// The help text on standard output: the usage text, then what the tool does
// and its options and arguments explained.
void print_trackify_help();
