#pragma once

#include "core/RCPtr.h"
#include "image/AtpImage.h"
#include "image/AtrImage.h"

// Turns a 90k or 130k sector image into a timed image that looks like a freshly
// formatted standard disk of that density holding the same data: every sector at
// its standard position and duration, with good status, in rotational order.
// The source is only read. Null (with a message) for any other format or when a
// source sector cannot be read. The result is marked changed and has no file name.
RCPtr<AtpImage> CreateAtpImageFromAtrImage(const RCPtr<AtrImage>& image);
