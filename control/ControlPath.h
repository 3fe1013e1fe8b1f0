#pragma once

#include <string>

// Where the server's control socket lives, for the server and for drivectl
// alike: the path named on the command line, or else "drivehost.sock" in the
// user's private directory: $XDG_RUNTIME_DIR (a directory of this user's that
// no one else may write to), or else /tmp/drivehost-UID that only its owner
// may enter. The lock that keeps two servers off one socket lives in the
// private directory too, where no other user can take it first.
namespace ControlPath {

// The file name of the default socket inside its directory.
constexpr const char* cSocketName = "drivehost.sock";

// Sets path to the requested path (not null; a relative one is made absolute
// against the working directory now, which a remote cd changes later) or the
// default. forServer creates the per-user directory under tmpRoot (mode 0700)
// and tightens its mode; either way that directory must be a real directory
// owned by this user. False with a one-line reason in error that says what is
// wrong and how to choose another path.
bool Resolve(const char* requested, bool forServer, std::string& path, std::string& error,
             const char* tmpRoot = "/tmp");

// The lock file for the socket path, in the private directory (created as for
// Resolve). False with a reason in error.
bool LockPath(const std::string& socketPath, std::string& lockPath, std::string& error,
              const char* tmpRoot = "/tmp");

} // namespace ControlPath
