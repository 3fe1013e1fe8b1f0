#pragma once

// The release name every tool shows; it comes from the build (CMakeLists.txt)
// so the executable, the package and the manual pages carry the same one.
#ifndef MORVANIX_VERSION
#error "MORVANIX_VERSION is set by the build"
#endif

constexpr const char* cMorvanixVersion = MORVANIX_VERSION;
