#pragma once

// The image builder: treepack [-d] [-m] [-p] [-b DOS] [sectors] atrfile directory
int treepack_main(int argc, char** argv);

// The usage text, on standard output.
void print_treepack_help();
