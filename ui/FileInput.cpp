/*
 * Completes, lists and expands host file names while the user types. PrepareContext splits the
 * text before the cursor into a directory and a name prefix, and completion, listing and the file
 * selector's start all work from that pair. Complete inserts what the matching names have in
 * common and keeps its result in fLastResult: 0 for nothing, 1 for several matches, 2 for a unique
 * one. A repeated Tab uses that value to choose between completing again and listing the
 * candidates.
 */
#include "ui/FileInput.h"

#include "core/SIOTracer.h"
#include "ui/InputHost.h"
#include "ui/ScreenText.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// HOME takes precedence over the password database. The result may be null, so callers must check
// it.
const char* HomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home) {
        return home;
    }
    const struct passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_dir : nullptr;
}

// stat follows symbolic links, so a link to a directory counts as one and gets its slash in
// Complete.
bool IsDirectoryPath(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies at most max characters of text[0..length) into out (max + 1 bytes).
void CopyCut(char* out, const char* text, size_t length, size_t max)
{
    if (length > max) {
        length = max;
    }
    std::memcpy(out, text, length);
    out[length] = 0;
}

} // namespace

FileInput::FileInput(InputHost* host, const RCPtr<DirectoryCache>& cache) : StringInput(host), fCache(cache) {}

FileInput::~FileInput() { fCache = nullptr; }

// Also records how the input ended, which GetVirtual reports later. Where virtual drives are not
// allowed, ^V does not finish the input.
bool FileInput::IsFinishKey(int key)
{
    if (key == 13 || key == KEY_ENTER) {
        fVirtual = false;
        return true;
    }
    if (key == 22 && fAllowVirtual) {
        fVirtual = true;
        return true;
    }
    return false;
}

// Text behind the cursor is ignored. With the cursor at the end, "disks/ga" gives "disks" and
// "ga", "/ga" gives "/" and "ga", and plain "ga" gives "." and "ga". Parts that are too long are
// cut to their buffers.
void FileInput::PrepareContext()
{
    const char* slash = nullptr;
    // i stands one past the character tested, so the unsigned counter can stop at 0 without
    // wrapping.
    for (unsigned i = fCursor; i > 0; i--) {
        if (fText[i - 1] == '/') {
            slash = fText + i - 1;
            break;
        }
    }
    const char* cursor = fText + fCursor;
    if (!slash) {
        std::strcpy(fDirectory, ".");
        CopyCut(fPrefix, fText, cursor - fText, cPrefixSize - 1);
    } else if (slash == fText) {
        std::strcpy(fDirectory, "/");
        CopyCut(fPrefix, slash + 1, cursor - slash - 1, cPrefixSize - 1);
    } else {
        CopyCut(fDirectory, fText, slash - fText, cDirectorySize - 1);
        CopyCut(fPrefix, slash + 1, cursor - slash - 1, cPrefixSize - 1);
    }
    // Expands "~" and "~/disks" but leaves "~name" alone. If no home is known or the result would
    // not fit, the directory keeps its tilde.
    if (fDirectory[0] == '~' && (fDirectory[1] == '/' || fDirectory[1] == 0)) {
        const char* home = HomeDirectory();
        if (home) {
            std::string expanded = std::string(home) + (fDirectory + 1);
            if (expanded.size() <= cDirectorySize - 1) {
                std::memcpy(fDirectory, expanded.c_str(), expanded.size() + 1);
            }
        }
    }
    fPrefixLength = std::strlen(fPrefix);
}

// The selector needs an existing place to start, so a mistyped directory is replaced by the
// current one while the prefix is kept.
bool FileInput::AllowSpecialKey()
{
    PrepareContext();
    if (!IsDirectoryPath(fDirectory)) {
        std::strcpy(fDirectory, ".");
    }
    return true;
}

// The second character is looked at only after a '~', so empty text passes unchanged, as does a
// lone "~". The expanded path is cut to the edit buffer, and length and cursor have to follow the
// new text.
bool FileInput::PrepareForFinish()
{
    if (fText[0] != '~' || fText[1] != '/') {
        return true;
    }
    const char* home = HomeDirectory();
    if (!home) {
        return false;
    }
    std::string expanded = std::string(home) + (fText + 1);
    CopyCut(fText, expanded.c_str(), expanded.size(), fBufferSize - 1);
    fLength = std::strlen(fText);
    fCursor = fLength;
    return true;
}

// With nothing typed, names starting with a dot stay hidden; typing the dot brings them out. The
// comparison is by bytes and respects case.
bool FileInput::Matches(const char* name) const
{
    if (fPrefixLength == 0) {
        return name[0] != '.';
    }
    return std::strncmp(name, fPrefix, fPrefixLength) == 0;
}

int FileInput::Complete(bool isDouble)
{
    if (fCache.IsNull()) {
        return 0;
    }
    // A lone "~" is a finished directory name, so it just gets its slash and counts as a unique
    // match.
    if (fCursor == 1 && fText[0] == '~') {
        fLastResult = InsertText("/", 1) ? 2 : 0;
        return fLastResult;
    }
    PrepareContext();
    // After a unique match a second Tab completes again, for example inside the directory just
    // inserted, as there is nothing to choose from.
    if (isDouble && fLastResult != 2) {
        ListCandidates();
        return fLastResult;
    }
    RCPtr<Directory> directory = fCache->GetDirectory(fDirectory, DirectoryCache::eAnyCached);
    if (directory.IsNull()) {
        fLastResult = 0;
        return 0;
    }
    std::string candidate;
    int result = 0;
    for (unsigned i = 0; i < directory->GetCount(); i++) {
        const Directory::Entry* entry = directory->GetEntry(i);
        if (!Matches(entry->fName)) {
            continue;
        }
        if (result == 0) {
            // The first match is taken whole and later ones shorten it. With "ga" typed,
            // "games.atr" and "games.xfd" leave "games.", so "mes." is inserted and the result is
            // 1.
            candidate.assign(entry->fName, entry->fNameLength < cPrefixSize - 1 ? entry->fNameLength : cPrefixSize - 1);
            if (IsDirectoryPath(std::string(fDirectory) + "/" + entry->fName)) {
                candidate += '/';
            }
            result = 2;
        } else {
            // Both names are known to share the prefix, so comparing starts behind it. A slash
            // added to the first match drops out here, since no file name contains one: "games/"
            // and "games2" leave "games".
            size_t same = fPrefixLength;
            while (same < candidate.size() && same < entry->fNameLength && candidate[same] == entry->fName[same]) {
                same++;
            }
            candidate.resize(same);
            result = 1;
        }
    }
    if (candidate.size() > fPrefixLength &&
        !InsertText(candidate.c_str() + fPrefixLength, unsigned(candidate.size() - fPrefixLength))) {
        result = 0;
    }
    fLastResult = result;
    return result;
}

// Goes through the sorted directory twice: first to find the widest match, then to lay the names
// out in columns. fLastResult stays as it was unless the directory cannot be read.
void FileInput::ListCandidates()
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    RCPtr<Directory> directory = fCache->GetDirectory(fDirectory, DirectoryCache::eSorted);
    if (directory.IsNull()) {
        fLastResult = 0;
        return;
    }
    unsigned matches = 0;
    size_t longest = 0;
    for (unsigned i = 0; i < directory->GetCount(); i++) {
        const Directory::Entry* entry = directory->GetEntry(i);
        if (!Matches(entry->fName)) {
            continue;
        }
        matches++;
        // Columns, not bytes: the listing lines up names in any character set.
        size_t width = ScreenText(entry->fName, entry->fNameLength).GetWidth() +
                       (entry->IsDirectory() || entry->fType == Directory::eSymbolicLink ? 1 : 0);
        if (width > longest) {
            longest = width;
        }
    }
    if (matches == 0) {
        tracer->TraceMessage(SIOTracer::eWarning, "No matches found for \"%s*\"!", fPrefix);
        return;
    }
    tracer->TraceMessage(SIOTracer::eInfo, "Possible matches are:");
    // One blank separates the columns, which also keeps the divisor above zero. A longest name of
    // 11 gives columns of 12, six of them on an 80-column screen.
    size_t columnWidth = longest + 1;
    size_t columns = size_t(fHost->GetScreenWidth() > 0 ? fHost->GetScreenWidth() : 0) / columnWidth;
    if (columns < 1) {
        columns = 1;
    }
    std::string line;
    size_t inLine = 0;
    size_t lastWidth = 0;
    for (unsigned i = 0; i < directory->GetCount(); i++) {
        const Directory::Entry* entry = directory->GetEntry(i);
        if (!Matches(entry->fName)) {
            continue;
        }
        // Padding goes in front of the next name, not behind the last, so lines have no trailing
        // blanks. lastWidth never exceeds longest, so at least one blank is added.
        if (inLine > 0) {
            line.append(columnWidth - lastWidth, ' ');
        }
        line += entry->fName;
        lastWidth = ScreenText(entry->fName, entry->fNameLength).GetWidth();
        if (entry->IsDirectory()) {
            line += '/';
            lastWidth++;
        } else if (entry->fType == Directory::eSymbolicLink) {
            line += '@';
            lastWidth++;
        }
        if (++inLine == columns) {
            tracer->TraceMessage(SIOTracer::eInfo, "%s", line.c_str());
            line.clear();
            inLine = 0;
        }
    }
    if (inLine > 0) {
        tracer->TraceMessage(SIOTracer::eInfo, "%s", line.c_str());
    }
}
