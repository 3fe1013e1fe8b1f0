#include "image/DiskImage.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

DiskImage::~DiskImage()
{
    std::free(fFileName);
    std::free(fReplacedFileName);
}

void DiskImage::SetFileName(const char* name)
{
    char* copy = name ? strdup(name) : nullptr;
    std::free(fFileName);
    fFileName = copy;
    fOnDisk = FileState();
}

void DiskImage::SetReplacedFileName(const char* name)
{
    char* copy = name ? strdup(name) : nullptr;
    std::free(fReplacedFileName);
    fReplacedFileName = copy;
}

bool DiskImage::WriteBackImage()
{
    if (!fFileName) {
        return false;
    }
    if (!WriteImageToFile(fFileName)) {
        return false;
    }
    NoteFileOnDisk();
    return true;
}

void DiskImage::NoteFileOnDisk()
{
    struct stat info;
    fOnDisk = FileState();
    if (fFileName && stat(fFileName, &info) == 0) {
        fOnDisk.fKnown = true;
        fOnDisk.fDevice = info.st_dev;
        fOnDisk.fInode = info.st_ino;
        fOnDisk.fSize = info.st_size;
        fOnDisk.fModified = info.st_mtim;
    }
}

bool DiskImage::FileChangedOnDisk() const
{
    struct stat info;
    if (!fFileName || !fOnDisk.fKnown || stat(fFileName, &info) != 0) {
        return false;
    }
    return info.st_dev != fOnDisk.fDevice || info.st_ino != fOnDisk.fInode || info.st_size != fOnDisk.fSize ||
           info.st_mtim.tv_sec != fOnDisk.fModified.tv_sec || info.st_mtim.tv_nsec != fOnDisk.fModified.tv_nsec;
}
