#pragma once

#include <curses.h>

#include <cstddef>

class History;
class InputHost;

// The one-line editor of the input window: cursor movement, deletion, a field
// that scrolls horizontally, the answers of a History, and an optional
// replace-on-first-key mode for prefilled answers. Subclasses hook in a special
// key, completion and a last check before the text is handed back.
class StringInput {
public:
    explicit StringInput(InputHost* host);
    virtual ~StringInput();

    StringInput(const StringInput&) = delete;
    StringInput& operator=(const StringInput&) = delete;

    // Edits buffer (bufferSize bytes including the terminating zero) in a field
    // of width columns at (x, y) of window. Returns 0 when finished (buffer holds
    // the text), 1 when aborted (buffer unchanged) and 2 when ended by
    // specialKey (buffer holds the text). A specialKey of -1 never matches; a
    // bufferSize of 0 returns 1 at once.
    int ReadString(WINDOW* window, int x, int y, int width, char* buffer, unsigned bufferSize, int specialKey,
                   bool replaceOnFirstKey, const History* history);

protected:
    // Whether the special key may end the input now.
    virtual bool AllowSpecialKey() { return false; }
    // Last chance to rewrite the text; false keeps the editor open.
    virtual bool PrepareForFinish() { return true; }
    virtual bool IsFinishKey(int key);
    // Tab: 0 nothing, 1 partly completed, 2 completed. isDouble is true for a
    // Tab that directly follows another Tab.
    virtual int Complete(bool /*isDouble*/) { return 0; }

    // Inserts text at the cursor; false (nothing changed) when it does not fit.
    bool InsertText(const char* text, unsigned length);

    InputHost* fHost;
    char* fText = nullptr;
    unsigned fLength = 0;
    unsigned fCursor = 0;
    unsigned fBufferSize = 0;

private:
    void FreeBuffers();
    void Redraw();
    // Byte offsets of the character boundaries before and after the cursor.
    size_t PreviousCharacter() const;
    size_t NextCharacter() const;
    void SetText(const char* text);
    void CopyOut(char* buffer) const;

    WINDOW* fWindow = nullptr;
    int fX = 0;
    int fY = 0;
    int fWidth = 0;
    unsigned fScrollOffset = 0;
    char* fBackup = nullptr;
    bool fReplaceOnFirstKey = false;
    bool fFirstKey = true;
    int fHistoryIndex = -1;
    int fOldestHistoryIndex = -1;
    int fPreviousKey = -1;
    const History* fHistory = nullptr;
};
