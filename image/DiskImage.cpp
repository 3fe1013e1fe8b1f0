#include "image/DiskImage.h"

#include <cstdlib>
#include <cstring>

DiskImage::~DiskImage()
{
    std::free(fFileName);
}

void DiskImage::SetFileName(const char* name)
{
    char* copy = name ? strdup(name) : nullptr;
    std::free(fFileName);
    fFileName = copy;
}

bool DiskImage::WriteBackImage()
{
    if (!fFileName) {
        return false;
    }
    return WriteImageToFile(fFileName);
}
