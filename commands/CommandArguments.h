#pragma once

// Readers of the remote-control commands' arguments. Each takes the text at p
// and, when it matches, moves p past what it read and the blanks after it.
namespace CommandArguments {

const char* SkipBlanks(const char* p);

// A drive character "1" to "8": its number. 0 (p unchanged) for anything else.
int ReadDrive(const char*& p);

// The "-o" of "wr": true when it is there.
bool ReadOverwriteFlag(const char*& p);

// A decimal sector count from minimum to 65535 and the density letter right
// after it (s or d, either case).
enum ECountResult { eCountOK, eCountOutOfRange, eCountNoDensity };
ECountResult ReadSectorCount(const char*& p, long minimum, unsigned& sectors, unsigned& sectorLength);

} // namespace CommandArguments
