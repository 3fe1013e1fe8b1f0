#include "printer/PrinterModels.h"

#include "printer/Atari1020Model.h"
#include "printer/Atari1025Model.h"
#include "printer/Atari1027Model.h"
#include "printer/Atari1029Model.h"
#include "printer/Atari82xModel.h"
#include "printer/EpsonFX80Model.h"
#include "printer/TextPrinterModel.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace PrinterModels {

namespace {

const char* const cNames[eModelCount] = {"820", "822", "825", "1025", "1027", "1029", "1020", "fx80", "text"};

// An absolute form of path whose directory exists (the file itself need not).
bool ResolvePath(const std::string& path, std::string& resolved)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char buffer[PATH_MAX];
    if (base.empty() || !realpath(dir.c_str(), buffer)) {
        return false;
    }
    resolved = buffer;
    if (resolved != "/") {
        resolved += '/';
    }
    resolved += base;
    return access(buffer, W_OK) == 0;
}

} // namespace

bool ParseModel(const char* name, EModel& model)
{
    for (int i = 0; i < eModelCount; i++) {
        if (strcasecmp(name, cNames[i]) == 0) {
            model = static_cast<EModel>(i);
            return true;
        }
    }
    return false;
}

const char* GetModelName(EModel model) { return cNames[model]; }

const char* GetModelChoices() { return "820, 822, 825, 1025, 1027, 1029, 1020, fx80 or text"; }

std::string DocumentExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
        return "";
    }
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return extension;
}

bool Writes(EModel model, const std::string& extension)
{
    if (model == eText) {
        return extension == ".txt";
    }
    return extension == ".pdf" || (model == e1020 && extension == ".svg");
}

std::string JobFileName(const std::string& path, unsigned job)
{
    if (job <= 1) {
        return path;
    }
    const std::string extension = DocumentExtension(path);
    return path.substr(0, path.size() - extension.size()) + "-" + std::to_string(job) + path.substr(path.size() - extension.size());
}

RCPtr<PrinterModel> Create(EModel model, const char* path, std::string& error)
{
    const std::string extension = DocumentExtension(path);
    const char* wanted = model == eText ? ".txt" : model == e1020 ? ".pdf or .svg" : ".pdf";
    if (!Writes(model, extension)) {
        error = std::string("printer model ") + cNames[model] + " writes " + wanted + " files, not \"" + path +
                "\" (text writes .txt; 820, 822, 825, 1025, 1027, 1029, 1020 and fx80 write .pdf; 1020 also .svg)";
        return RCPtr<PrinterModel>();
    }
    std::string resolved;
    if (!ResolvePath(path, resolved)) {
        error = std::string("error creating ") + path;
        return RCPtr<PrinterModel>();
    }
    switch (model) {
    case e820: return new Atari82xModel(resolved, Atari82xModel::e820);
    case e822: return new Atari82xModel(resolved, Atari82xModel::e822);
    case e825: return new Atari82xModel(resolved, Atari82xModel::e825);
    case e1025: return new Atari1025Model(resolved);
    case e1027: return new Atari1027Model(resolved);
    case e1029: return new Atari1029Model(resolved);
    case e1020:
        return new Atari1020Model(resolved, extension == ".svg" ? PrintedDocument::eSVG : PrintedDocument::ePDF);
    case eFX80: return new EpsonFX80Model(resolved);
    case eText: return new TextPrinterModel(resolved);
    default: break;
    }
    return RCPtr<PrinterModel>();
}

} // namespace PrinterModels
