#pragma once

#include "dos/SearchPath.h"

// The search path for image names, taken from the environment variable ATRPATH.
// The process-wide instance reads the environment once, when first used.
class AtrSearchPath : public SearchPath {
public:
    AtrSearchPath();

    static AtrSearchPath* GetInstance();
};
