#pragma once

#include <cstdint>

// The answers of the SIO real-time clock ("APE time", device 0x45) to its read
// commands, from a wall-clock time in microseconds since the epoch:
// - 0x93: 6 bytes day, month, year mod 100, hour, minute, second of local time
//   (binary, the SpartaDOS order);
// - 'T' (0x54): 7 bytes century (19 or 20), year mod 100, month, day, hour,
//   minute, second; 'M' (0x4D): the same and the hundredths of the second;
// - 'I' (0x49): local time as an ISO 8601 text with the offset from UTC,
//   "2027-01-02T10:50:42+01:00", and 'Z' (0x5A): UTC, "2027-01-02T09:50:42Z",
//   each with a terminating zero byte.
namespace ClockFrames {

// The longest answer.
constexpr unsigned cMaxLength = 32;

// The answer's length (0 for a command the clock does not know) and bytes.
unsigned Build(uint8_t command, uint64_t microseconds, uint8_t* answer);

} // namespace ClockFrames
