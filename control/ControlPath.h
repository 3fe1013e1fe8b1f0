#pragma once

#include <string>

// Where the server's control socket lives, for the server and for drivectl
// alike: the path named on the command line, or else "drivehost.sock" in
// $XDG_RUNTIME_DIR (a directory of this user's), or else in a per-user
// directory /tmp/drivehost-UID that only its owner may enter.
namespace ControlPath {

// The file name of the default socket inside its directory.
constexpr const char* cSocketName = "drivehost.sock";

// Sets path to the requested path (not null) or the default. forServer creates
// the per-user directory under /tmp (mode 0700) and tightens its mode; either
// way that directory must be a real directory owned by this user. False with
// a one-line reason in error.
bool Resolve(const char* requested, bool forServer, std::string& path, std::string& error);

} // namespace ControlPath
