#pragma once

#include "ui/InputHost.h"

#include <curses.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

// An input host that plays back a list of keys and counts beeps, over an
// ncurses screen whose output goes nowhere, so that editors can be run and
// their window contents read back.
class ScriptedHost : public InputHost {
public:
    ScriptedHost()
    {
        fOut = std::fopen("/dev/null", "w");
        fIn = std::fopen("/dev/null", "r");
        fScreen = newterm("vt100", fOut, fIn);
        fWindow = newwin(1, 80, 0, 0);
    }
    ~ScriptedHost() override
    {
        delwin(fWindow);
        endwin();
        delscreen(fScreen);
        std::fclose(fOut);
        std::fclose(fIn);
    }

    int GetCh(bool) override
    {
        if (fKeys.empty()) {
            fRanOut = true;
            return 7; // aborts every editor
        }
        int key = fKeys.front();
        fKeys.pop_front();
        return key;
    }
    void UpdateScreen() override {}
    void Beep() override { fBeeps++; }
    int GetScreenWidth() const override { return fWidth; }

    void Type(const std::vector<int>& keys) { fKeys.assign(keys.begin(), keys.end()); }
    void TypeText(const std::string& text)
    {
        for (unsigned char c : text) {
            fKeys.push_back(c);
        }
    }

    // The first count characters of the window's row.
    std::string Row(int row, int count) const
    {
        std::string text;
        for (int i = 0; i < count; i++) {
            text += char(mvwinch(fWindow, row, i) & A_CHARTEXT);
        }
        return text;
    }

    WINDOW* fWindow;
    int fBeeps = 0;
    bool fRanOut = false;
    int fWidth = 80;
    std::deque<int> fKeys;

private:
    FILE* fOut;
    FILE* fIn;
    SCREEN* fScreen;
};
