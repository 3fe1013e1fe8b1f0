#pragma once

// Reads a decimal number from a command-line argument: digits only (no sign,
// no blanks, nothing after them), within minimum to maximum. False for
// anything else, value then unchanged; a huge number never wraps.
bool ParseNumber(const char* text, unsigned long minimum, unsigned long maximum, unsigned long& value);
