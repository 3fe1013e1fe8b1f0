#pragma once

// What a user can do when a serial port's device cannot be opened, by the
// errno value of the failure: a parenthesised hint ("(is the adapter plugged
// in? ...)"), or null when there is none to give. The serial driver and the
// opening of a plain device path give the same hints.
const char* SerialOpenHint(int error);
