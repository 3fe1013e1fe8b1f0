#pragma once

#include "core/RCPtr.h"

#include <cstdio>

class DiskImage;

// How the directory lister prints an image.
enum EListingMode { eListColumns, eListTree, eListRaw };

// Prints the DOS 2.x / MyDOS / SpartaDOS directory of image to out: columns
// entries per line, a tree through the sub-directories, or a raw dump through
// the trace dispatcher. The tree listing visits every directory at most once,
// so a damaged image whose sub-directories point back never loops. False when a
// directory could not be read (what could be read is printed).
bool ListImageDirectory(const RCPtr<DiskImage>& image, EListingMode mode, unsigned columns, FILE* out);
