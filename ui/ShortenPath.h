#pragma once

// Shortens a path for display in at most maxLength characters: a path that fits
// is copied; a longer one keeps its tail from a "/" behind a leading "...", or,
// when no "/" lies in that tail, the start of its last component.
// Returns a new[]-allocated text the caller deletes with delete[], or null for
// a null path or a length of 0.
char* ShortenPath(const char* path, unsigned maxLength);
