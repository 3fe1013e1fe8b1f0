#pragma once

// Internal consistency check that stays on in release builds: a failure names the
// condition, the function and the source unit, then stops the program.
[[noreturn]] void MorvanixAssertFailed(const char* condition, const char* function, const char* unit);

#define MVX_ASSERT(cond) \
    ((cond) ? (void)0 : MorvanixAssertFailed(#cond, __func__, __FILE__))
