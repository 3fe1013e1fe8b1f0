#include "printer/PrinterModel.h"

void PrinterModel::FinishWork()
{
    while (HasPendingWork()) {
        DoWorkStep();
    }
}

std::string PrinterModel::TakeError()
{
    std::string error;
    error.swap(fError);
    return error;
}
