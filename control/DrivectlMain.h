#pragma once

// drivectl: sends one command line of the remote control's language to a
// running drivehost through its control socket and prints the answer (on
// standard output, or on standard error when the command failed). Exit status
// 0 when the command succeeded, 1 when it failed, 2 when drivehost could not be
// reached or the command line was wrong.
int drivectl_main(int argc, char** argv);

// The help text of -h.
void print_drivectl_help();
