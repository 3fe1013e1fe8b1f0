#pragma once

// What the line editors need of the screen: keys (read while the bus is
// served), a screen update, a beep and the terminal width. CursesFrontend is the
// one real host; tests drive the editors through a scripted one.
class InputHost {
public:
    virtual ~InputHost() = default;
    virtual int GetCh(bool inPrompt) = 0;
    virtual void UpdateScreen() = 0;
    virtual void Beep() = 0;
    virtual int GetScreenWidth() const = 0;
};
