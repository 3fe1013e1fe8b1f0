#include "bus/OpenFailureHint.h"

#include <cerrno>

const char* SerialOpenHint(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "(is the adapter plugged in? see /dev/serial/by-id/)";
    case EACCES:
    case EPERM:
        return "(serial ports belong to the group dialout: sudo usermod -a -G dialout $USER, then log in again)";
    case EBUSY:
        return "(another program uses it)";
    default:
        return nullptr;
    }
}
