#pragma once

#include "core/RCPtr.h"
#include "image/DiskGeometry.h"

class SIOSystemCalls;

// diskpump: copies a real disk into an image file, or formats a disk and writes
// an image onto it, with the PC as bus master through a 1050-2-PC or prosystem cable.
int diskpump_main(int argc, char** argv);
// The same with the driver's system calls routed through a seam (tests).
int diskpump_main(int argc, char** argv, const RCPtr<SIOSystemCalls>& calls);

// The banner and the usage text, as a wrong command line shows them, on standard output.
void print_diskpump_help();

// Prints a driver result: up to 1000 a system errno, above that a device error.
void print_sio_error(int code);

// Asks the drive for its PERCOM block, or else its status. 0 on success.
int determine_disk_format(unsigned& sectorLength, unsigned& numberOfSectors);

// 0 on success.
int format_disk(EDiskFormat format);

// Return the exit status. The image file is only written once every sector was read.
int read_disk(const char* filename);
int write_disk(const char* filename);
