#pragma once

#include "image/AtrMemoryImage.h"

// The sector image of a file the user names, whatever it holds: a disk image
// loads as AtrMemoryImage loads it; any other file is wrapped into a bootable
// 1040-sector DOS 2.5 disk holding the file, its VESTNAME.TXT and the loader's
// boot sectors, named after the file's absolute path plus ".atr" so that a
// write-back never touches the file. The drive table and the file tools load
// through it; the image formats alone know nothing of DOS.
class HostFileImage : public AtrMemoryImage {
protected:
    // Reports its failures whatever the quiet flag of the load said.
    bool ReadOtherFile(const char* filename, bool beQuiet) override;

private:
    bool WrapHostFile(const char* filename);
};
