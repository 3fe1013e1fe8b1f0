#include "ui/StringInput.h"

#include "core/SIOTracer.h"
#include "ui/History.h"
#include "ui/InputHost.h"
#include "ui/ScreenText.h"

#include <cstring>

StringInput::StringInput(InputHost* host) : fHost(host) {}

StringInput::~StringInput() { FreeBuffers(); }

void StringInput::FreeBuffers()
{
    delete[] fText;
    delete[] fBackup;
    fText = nullptr;
    fBackup = nullptr;
}

bool StringInput::IsFinishKey(int key) { return key == 13 || key == KEY_ENTER; }

void StringInput::SetText(const char* text)
{
    size_t length = std::strlen(text);
    if (length > fBufferSize - 1) {
        length = fBufferSize - 1;
    }
    std::memcpy(fText, text, length);
    fText[length] = 0;
    fLength = length;
    fCursor = length;
}

void StringInput::CopyOut(char* buffer) const { std::memcpy(buffer, fText, fLength + 1); }

bool StringInput::InsertText(const char* text, unsigned length)
{
    if (fLength + length > fBufferSize - 1) {
        return false;
    }
    std::memmove(fText + fCursor + length, fText + fCursor, fLength - fCursor + 1);
    std::memcpy(fText + fCursor, text, length);
    fLength += length;
    fCursor += length;
    return true;
}

size_t StringInput::PreviousCharacter() const
{
    const ScreenText text(fText, fLength);
    const size_t index = text.GetCharacterAt(fCursor);
    if (index < text.GetLength() && text.GetByteOffset(index) < fCursor) {
        return text.GetByteOffset(index);
    }
    return index == 0 ? 0 : text.GetByteOffset(index - 1);
}

size_t StringInput::NextCharacter() const
{
    const ScreenText text(fText, fLength);
    return text.GetByteOffset(text.GetCharacterAt(fCursor) + 1);
}

void StringInput::Redraw()
{
    // Scrolled by characters and measured in columns, so that a name of
    // multibyte or double-width characters keeps the field's width.
    const ScreenText text(fText, fLength);
    const size_t cursor = text.GetCharacterAt(fCursor);
    size_t first = text.GetCharacterAt(fScrollOffset);
    if (cursor < first) {
        first = cursor;
    }
    while (fWidth > 0 && first < cursor && text.GetWidth(first, cursor - first) >= unsigned(fWidth)) {
        first++;
    }
    fScrollOffset = unsigned(text.GetByteOffset(first));
    wmove(fWindow, fY, fX);
    const unsigned shown = text.Draw(fWindow, first, unsigned(fWidth));
    for (int i = int(shown); i < fWidth; i++) {
        waddch(fWindow, ' ');
    }
    wmove(fWindow, fY, fX + int(text.GetWidth(first, cursor - first)));
    fHost->UpdateScreen();
}

int StringInput::ReadString(WINDOW* window, int x, int y, int width, char* buffer, unsigned bufferSize,
                            int specialKey, bool replaceOnFirstKey, const History* history)
{
    if (bufferSize == 0) {
        return 1;
    }
    fWindow = window;
    fX = x;
    fY = y;
    fWidth = (width < 0) ? 0 : (unsigned(width) >= bufferSize ? int(bufferSize) : width);
    FreeBuffers();
    fBufferSize = bufferSize;
    fText = new char[bufferSize];
    fBackup = new char[bufferSize];
    fBackup[0] = 0;
    fHistory = history;
    fHistoryIndex = -1;
    fOldestHistoryIndex = history ? int(history->GetCount()) - 1 : -1;
    fReplaceOnFirstKey = replaceOnFirstKey;
    fFirstKey = true;
    fPreviousKey = -1;
    SetText(buffer);
    fScrollOffset = 0;
    Redraw();

    for (;;) {
        int key = fHost->GetCh(true);
        if (key == 27 || key == 7) {
            FreeBuffers();
            return 1;
        }
        switch (key) {
        case KEY_LEFT:
            if (fCursor == 0) {
                fHost->Beep();
            } else {
                fCursor = unsigned(PreviousCharacter());
            }
            break;
        case KEY_RIGHT:
            if (fCursor == fLength) {
                fHost->Beep();
            } else {
                fCursor = unsigned(NextCharacter());
            }
            break;
        case KEY_HOME:
        case 1:
            fCursor = 0;
            break;
        case KEY_END:
        case 5:
            fCursor = fLength;
            break;
        case KEY_BACKSPACE:
        case 8:
            if (fCursor == 0) {
                fHost->Beep();
            } else {
                const unsigned start = unsigned(PreviousCharacter());
                std::memmove(fText + start, fText + fCursor, fLength - fCursor + 1);
                fLength -= fCursor - start;
                fCursor = start;
            }
            break;
        case KEY_DC:
        case 4:
            if (fCursor == fLength) {
                fHost->Beep();
            } else {
                const unsigned end = unsigned(NextCharacter());
                std::memmove(fText + fCursor, fText + end, fLength - end + 1);
                fLength -= end - fCursor;
            }
            break;
        case 21:
            fText[0] = 0;
            fLength = 0;
            fCursor = 0;
            break;
        case KEY_UP:
            if (fHistoryIndex >= fOldestHistoryIndex) {
                fHost->Beep();
            } else {
                if (fHistoryIndex == -1) {
                    std::memcpy(fBackup, fText, fLength + 1);
                }
                fHistoryIndex++;
                SetText(fHistory->Get(unsigned(fHistoryIndex)));
            }
            break;
        case KEY_DOWN:
            if (fHistoryIndex == -1) {
                fHost->Beep();
            } else {
                fHistoryIndex--;
                SetText(fHistoryIndex == -1 ? fBackup : fHistory->Get(unsigned(fHistoryIndex)));
            }
            break;
        case 9:
            if (Complete(!fFirstKey && fPreviousKey == 9) != 2) {
                fHost->Beep();
            }
            break;
        default:
            if (IsFinishKey(key)) {
                if (PrepareForFinish()) {
                    CopyOut(buffer);
                    FreeBuffers();
                    return 0;
                }
                SIOTracer::GetInstance()->TraceDebug("StringInput::PrepareForFinish() failed");
                fHost->Beep();
            } else if (key == specialKey && specialKey != -1) {
                if (AllowSpecialKey()) {
                    CopyOut(buffer);
                    FreeBuffers();
                    return 2;
                }
                fHost->Beep();
            } else if (key < 32 || key >= 256) {
                fHost->Beep();
            } else {
                char c = char(key);
                if (fBufferSize < 2) {
                    fHost->Beep();
                } else if (fReplaceOnFirstKey && fFirstKey) {
                    fText[0] = c;
                    fText[1] = 0;
                    fLength = 1;
                    fCursor = 1;
                } else if (!InsertText(&c, 1)) {
                    fHost->Beep();
                }
            }
            break;
        }
        fFirstKey = false;
        fPreviousKey = key;
        Redraw();
    }
}
