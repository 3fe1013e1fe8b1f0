#pragma once

#include "support/FileContents.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs one of the tools through its link in the build tree and collects its
// standard output, standard error and exit status.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// env, when given, is a list of NAME=value assignments for the tool's environment.
inline ToolRun RunTool(const std::string& tool, const std::string& args, const std::string& env = "")
{
    // Each run its own stderr file: ctest runs cases in parallel processes.
    char errName[] = "/tmp/mvx-tool-stderr-XXXXXX";
    int fd = mkstemp(errName);
    if (fd >= 0) {
        close(fd);
    }
    std::string cmd = env + " " + std::string(MORVANIX_BINARY_DIR) + "/" + tool + " " + args + " </dev/null 2>" + errName;
    ToolRun r{-1, "", ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
            r.out.append(buf, n);
        }
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    r.err = ReadFile(errName);
    unlink(errName);
    return r;
}

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}
