#pragma once

#include "core/RCPtr.h"
#include "image/AtpImage.h"
#include "image/AtrImage.h"
#include "image/AtrMemoryImage.h"

// Turns a 90k or 130k sector image into a timed image that looks like a freshly
// formatted standard disk of that density holding the same data: every sector at
// its standard position and duration, with good status, in rotational order.
// The source is only read. Null (with a message naming formatName, the timed
// format asked for) for any other format or when a source sector cannot be read.
// The result is marked changed and has no file name.
RCPtr<AtpImage> CreateAtpImageFromAtrImage(const RCPtr<AtrImage>& image, const char* formatName = "ATP");

// Turns a timed image back into the 90k or 130k sector image of its track 0's
// density. Every sector gets the data of its first good copy on its track (good
// status, weak data only when no other good copy exists). What the sector image
// loses - a sector without a good copy (written as zeros), weak data, several
// copies of one ID, a sector outside the standard disk - is named in one warning
// per sector and counted in lost. Null for an image without tracks.
RCPtr<AtrMemoryImage> CreateAtrImageFromAtpImage(const RCPtr<AtpImage>& image, unsigned& lost);
