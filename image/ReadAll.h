#pragma once

#include "image/FileIO.h"

#include <vector>

// Reads an open file from its current position to its end into data, in pieces
// and never more than maxLength + 1 bytes, so an endless or oversized input (a
// device, a gzip bomb) costs at most that much. False when the file holds more
// than maxLength bytes from there; data then holds what was read.
bool ReadAllBounded(FileIO& file, unsigned maxLength, std::vector<unsigned char>& data);
