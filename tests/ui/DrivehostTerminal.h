#pragma once

#include "support/TmuxSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// drivehost in a tmux terminal, run in a temporary directory of its own that is
// also its home; the session ends and the directory goes at tear-down.
class DrivehostTerminal : public ::testing::Test {
protected:
    // pattern: a mkdtemp template.
    void MakeDirectory(std::string pattern)
    {
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        fDir = pattern;
        // The control socket lives beside it, out of the listings the tests check.
        ASSERT_EQ(mkdir(RuntimeDir().c_str(), 0700), 0);
    }

    void TearDown() override
    {
        fSession.reset();
        if (!fDir.empty()) {
            ASSERT_EQ(std::system(("rm -rf '" + fDir + "' '" + RuntimeDir() + "'").c_str()), 0);
        }
    }

    std::string Path(const std::string& name) const { return fDir + "/" + name; }
    // The server's $XDG_RUNTIME_DIR: a control socket of its own, as tests run side by side.
    std::string RuntimeDir() const { return fDir + ".run"; }

    std::string Command(const std::string& device, const std::string& arguments) const
    {
        return "env HOME=" + fDir + " XDG_RUNTIME_DIR=" + RuntimeDir() + " " + std::string(MORVANIX_BINARY_DIR) +
               "/drivehost -f " + device + " " + arguments;
    }

    // Starts drivehost on the bus device and waits for its main hint.
    void StartOn(const std::string& device, const std::string& arguments, int width, int height)
    {
        // The one before ends first: a second server on the bus would be refused.
        fSession.reset();
        fSession.reset(new TmuxSession(width, height, Command(device, arguments), fDir));
        ASSERT_TRUE(fSession->WaitForText("press 'h' for help")) << fSession->Screen();
    }

    bool WaitRow(unsigned row, const std::string& expected, int timeoutMs = 5000)
    {
        return fSession->WaitFor(
            [&](const std::vector<std::string>& rows) { return row < rows.size() && rows[row] == expected; },
            timeoutMs);
    }

    // Waits until every listed row reads as given, then checks each one, so a
    // failure names the row: a capture taken at once may find the screen half drawn.
    void ExpectRows(const std::vector<std::pair<unsigned, std::string>>& expected)
    {
        fSession->WaitFor([&](const std::vector<std::string>& rows) {
            for (const auto& e : expected) {
                if (e.first >= rows.size() || rows[e.first] != e.second) {
                    return false;
                }
            }
            return true;
        });
        const std::vector<std::string> rows = fSession->Capture();
        for (const auto& e : expected) {
            EXPECT_EQ(e.first < rows.size() ? rows[e.first] : std::string("<no such row>"), e.second)
                << "row " << e.first << "\n" << fSession->Screen();
        }
    }

    std::string fDir;
    std::unique_ptr<TmuxSession> fSession;
};
