#pragma once

// cairo and fontconfig keep their font caches until the process ends, and the
// leak checker of the sanitizer build would report them. A test program that
// renders printer documents includes this header: its static object hands the
// caches back once every test is over (all cairo objects are gone by then).
extern "C" void cairo_debug_reset_static_data(void);
extern "C" void FcFini(void);

struct CairoStaticsRelease {
    ~CairoStaticsRelease()
    {
        cairo_debug_reset_static_data();
        FcFini();
    }
};

inline CairoStaticsRelease gCairoStaticsRelease;
