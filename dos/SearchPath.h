#pragma once

#include <string>
#include <vector>

// A colon-separated list of directories in which a file name is looked up, the
// way a shell looks up commands along PATH. Empty entries and "." stand for the
// current directory.
class SearchPath {
public:
    // A null text gives an empty list; any other text, even an empty one, one
    // entry more than it has colons. Entries are not checked.
    explicit SearchPath(const char* path);
    virtual ~SearchPath() = default;

    // Tries the plain name (when asked to) and then each entry followed by '/'
    // and the name; the first that exists, whatever it is, ends the search with
    // its path in result. A candidate that does not fit into resultSize bytes is
    // passed over rather than tried cut short. False when none exists.
    virtual bool SearchForFile(const char* name, char* result, int resultSize, bool tryPlainNameFirst = true) const;

    int GetNumberOfEntries() const { return fPathEntries; }
    const char* GetEntry(int index) const { return fPath[index].c_str(); }

private:
    int fPathEntries = 0;
    std::vector<std::string> fPath;
};
