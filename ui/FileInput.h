#pragma once

#include "core/DirectoryCache.h"
#include "core/RCPtr.h"
#include "ui/StringInput.h"

// The file name editor: Tab completes against the host file system through the
// shared directory cache (a second Tab lists the candidates in the trace
// window), "~" stands for the home directory, and ^V may end the input as "make
// a virtual drive of this directory". It also keeps the directory and name
// prefix of the typed text, where the file selector starts.
class FileInput : public StringInput {
public:
    FileInput(InputHost* host, const RCPtr<DirectoryCache>& cache);
    ~FileInput() override;

    void SetAllowVirtual(bool allow) { fAllowVirtual = allow; }
    // Whether ^V ended the last input.
    bool GetVirtual() const { return fVirtual; }

    // The completion context of the text up to the cursor, as last prepared.
    const char* GetContextDirectory() const { return fDirectory; }
    const char* GetContextPrefix() const { return fPrefix; }

protected:
    // Prepares the completion context; a directory part that is not an existing
    // directory becomes ".".
    bool AllowSpecialKey() override;
    // Expands a leading "~/"; fails when no home directory is known.
    bool PrepareForFinish() override;
    bool IsFinishKey(int key) override;
    int Complete(bool isDouble) override;

private:
    void PrepareContext();
    void ListCandidates();
    bool Matches(const char* name) const;

    static constexpr unsigned cPrefixSize = 255;
    static constexpr unsigned cDirectorySize = 4095;

    char fPrefix[cPrefixSize] = {};
    char fDirectory[cDirectorySize] = {};
    unsigned fPrefixLength = 0;
    int fLastResult = 0;
    bool fAllowVirtual = false;
    bool fVirtual = false;
    RCPtr<DirectoryCache> fCache;
};
