#pragma once

// A scratch directory for the fuzz targets that let their input touch host
// files: made once per process under /tmp, emptied between inputs. Nothing
// outside it is ever named by the inputs (they cannot hold '/' or "..").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ScratchTree {

// Removes everything below path, never following a link.
inline void Empty(const std::string& path)
{
    DIR* d = opendir(path.c_str());
    if (!d) {
        return;
    }
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string full = path + "/" + name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            chmod(full.c_str(), 0700);
            Empty(full);
            rmdir(full.c_str());
        } else {
            unlink(full.c_str());
        }
    }
    closedir(d);
}

// The scratch root, created on first use and removed at exit (kept on the
// heap, so that it outlives the static objects the exit handler runs after).
inline const std::string& Root(const char* tag)
{
    static const std::string* root = [tag] {
        std::string templ = std::string("/tmp/mvx-fuzz-") + tag + "-XXXXXX";
        if (!mkdtemp(&templ[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        return new std::string(templ);
    }();
    static const bool registered = [] {
        return std::atexit([] {
            Empty(*root);
            rmdir(root->c_str());
        }) == 0;
    }();
    (void)registered;
    return *root;
}

// Input text made safe as a name inside the tree: no '/', no "..", not empty,
// at most 100 bytes. Every other byte (control bytes included) stays.
inline std::string SafeName(const char* text, size_t length)
{
    std::string name;
    for (size_t i = 0; i < length && name.size() < 100; i++) {
        const char c = text[i];
        if (c == 0) {
            continue;
        }
        name += (c == '/') ? '_' : c;
    }
    for (size_t p; (p = name.find("..")) != std::string::npos;) {
        name[p] = '_';
    }
    if (name.empty() || name == ".") {
        name = "_";
    }
    return name;
}

// Writes a regular file; a FIFO or a device of that name made earlier by the
// same input is left alone (opening it could wait for ever).
inline bool WriteBytes(const std::string& path, const void* data, size_t length)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The tree is best effort: a failed write only makes the input less interesting.
    if (ok && length) {
        ok = write(fd, data, length) == static_cast<ssize_t>(length);
    }
    return close(fd) == 0 && ok;
}

} // namespace ScratchTree
