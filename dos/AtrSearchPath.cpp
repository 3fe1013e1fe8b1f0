#include "dos/AtrSearchPath.h"

#include <cstdlib>

AtrSearchPath::AtrSearchPath() : SearchPath(std::getenv("ATRPATH")) {}

AtrSearchPath* AtrSearchPath::GetInstance()
{
    static AtrSearchPath instance;
    return &instance;
}
