#pragma once

#include <cstddef>

// The page's files (web/page), built into the program so that the page is
// installed with it and works without any other file or network access.
struct WebAsset {
    const char* fName;
    const char* fType;
    const unsigned char* fData;
    size_t fSize;
};

// Null for a name that is not one of them.
const WebAsset* FindWebAsset(const char* name);
// Every asset, ending with one whose name is null.
const WebAsset* GetWebAssets();
