#pragma once

// Shared by the tests that run 6502 code in sim65 (the cc65 simulator).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Runs mem[from, to) in sim65 from start (sim65 at its own C stack pointer
// $FE); the program's standard output goes to out. The exit status, -1 when
// sim65 did not end normally.
inline int RunSim65(const std::vector<uint8_t>& mem, unsigned from, unsigned to, unsigned start,
                    std::vector<uint8_t>& out, unsigned long cycles = 50000000)
{
    const uint8_t header[12] = {'s', 'i', 'm', '6', '5', 2, 0, 0xFE, uint8_t(from & 0xFF), uint8_t(from >> 8),
                                uint8_t(start & 0xFF), uint8_t(start >> 8)};
    char path[] = "/tmp/mvx-boot-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        return -1;
    }
    fwrite(header, 1, sizeof header, f);
    fwrite(mem.data() + from, 1, to - from, f);
    fclose(f);
    std::string command = std::string(MORVANIX_SIM65) + " -x " + std::to_string(cycles) + " " + path;
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, p);
    if (!p) {
        unlink(path);
        return -1;
    }
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
        out.insert(out.end(), buffer, buffer + n);
    }
    int status = pclose(p);
    unlink(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


// The address of a label in an ld65 label file, by default the Vestrix main
// program's.
inline unsigned LabelAddress(const char* name, const char* labelFile = MORVANIX_VESTRIX_LABELS)
{
    FILE* f = fopen(labelFile, "r");
    EXPECT_NE(nullptr, f) << "missing " << labelFile;
    unsigned address = 0;
    char label[128];
    unsigned value;
    while (f && fscanf(f, "al %x %127s\n", &value, label) == 2) {
        if (std::string(label) == std::string(".") + name) {
            address = value;
        }
    }
    if (f) {
        fclose(f);
    }
    EXPECT_NE(0u, address) << name << " not in " << labelFile;
    return address;
}
