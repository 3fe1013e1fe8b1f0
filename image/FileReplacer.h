#pragma once

#include <string>

// Replaces a host file only once its new contents are complete: the new contents
// go to a temporary file in the target's directory (the same file system), which
// is renamed over the target by Commit. Until then the target keeps its old
// contents; a replacer that is destroyed without a successful Commit removes its
// temporary file. A symbolic link as target is followed, so the link stays and
// the file it names is replaced. The new file gets the old file's permission
// bits, or the usual ones for a new file.
class FileReplacer {
public:
    explicit FileReplacer(const char* target);
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;
    ~FileReplacer();

    // Creates the temporary file; false when the directory does not allow it or
    // the target exists and may not be written.
    bool Begin();
    // Valid after a successful Begin.
    const char* GetTempName() const { return fTempName.c_str(); }
    // Renames the temporary file over the target; false leaves the target untouched.
    bool Commit();

private:
    std::string fTarget;
    std::string fTempName;
    bool fCreated = false;
};
