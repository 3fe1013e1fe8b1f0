#pragma once

// The number of sectors (720 to 65535) an image of the given sector length needs
// to hold the host directory tree: data sectors of every file, 8 sectors per
// directory, the boot sectors, the VTOC and, if asked for, each directory's
// long-name file. Counts at most 64 entries per directory, like the fill does.
unsigned CalculateDiskSize(const char* directory, unsigned sectorLength, bool withLongNames);

// VTOC sectors a MyDOS disk of n sectors of length sectorLength needs.
unsigned CountVtocSectors(unsigned long long n, unsigned sectorLength);
