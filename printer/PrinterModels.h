#pragma once

#include "core/RCPtr.h"
#include "printer/PrinterModel.h"

#include <string>

// The printer models a user can choose and the document formats each writes.
namespace PrinterModels {

enum EModel { e820, e822, e825, e1025, e1027, e1029, e1020, eFX80, eText, eModelCount };

// The model of a name as the user writes it ("1027", "fx80", "text"; case
// ignored); false for another name.
bool ParseModel(const char* name, EModel& model);
// The name as shown ("1027", "fx80", "text").
const char* GetModelName(EModel model);
// "820, 822, 825, 1025, 1027, 1029, 1020, fx80 or text"
const char* GetModelChoices();
// The extension of a path's last component, with its dot, lower case; empty without one.
std::string DocumentExtension(const std::string& path);
// Whether the model writes documents of an extension (".pdf", ".svg", ".txt",
// as DocumentExtension gives it).
bool Writes(EModel model, const std::string& extension);

// The model writing to path (its extension picks the format); null with a
// message naming the choices when the pairing is not offered or the file's
// directory cannot be written.
RCPtr<PrinterModel> Create(EModel model, const char* path, std::string& error);

// The document name of job number n (1 is path itself): "out.pdf", "out-2.pdf".
std::string JobFileName(const std::string& path, unsigned job);

} // namespace PrinterModels
