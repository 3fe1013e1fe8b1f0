#pragma once

#include <string>

// Replaces a host file only once its new contents are complete: the new contents
// go to a temporary file in the target's directory (the same file system), which
// is synced and renamed over the target by Commit, and the directory is synced
// after it, so a crash leaves the old or the new file, never a partial one. Until
// then the target keeps its old contents; a replacer that is destroyed without a
// successful Commit removes its temporary file. A symbolic link as target is
// followed, so the link stays and the file it names is replaced. The new file gets
// the old file's permission bits, owner and group (as far as the process may set
// them), or the usual ones for a new file.
//
// Only a regular file (or a name that does not exist yet) is replaced this way.
// A device, a FIFO or a link that cannot be resolved is written in place with the
// usual open-for-write semantics: GetTempName then names the target itself and
// Commit has nothing to do. A directory is refused.
//
// The temporary file is named ".<target name>.XXXXXX" (six random letters and
// digits). A process killed while saving leaves one behind; Begin removes such
// files of its own target that are older than the running process.
class FileReplacer {
public:
    explicit FileReplacer(const char* target);
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;
    ~FileReplacer();

    // Creates the temporary file; false when the directory does not allow it, the
    // target is a directory, or the target exists and may not be written.
    bool Begin();
    // The name to open for writing; valid after a successful Begin.
    const char* GetTempName() const { return fTempName.c_str(); }
    // True when the target is written in place rather than replaced.
    bool IsInPlace() const { return fInPlace; }
    // Syncs the temporary file and renames it over the target; false leaves the
    // target untouched.
    bool Commit();

private:
    void RemoveStaleTemporaries(const std::string& dir, const std::string& base) const;

    std::string fTarget;
    std::string fTempName;
    bool fCreated = false;
    bool fInPlace = false;
};
