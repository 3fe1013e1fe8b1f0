#include "core/ErrorObject.h"

#include <cstdlib>
#include <cstring>

namespace {

char* CopyText(const char* text)
{
    if (!text) {
        return nullptr;
    }
    size_t len = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy) {
        std::memcpy(copy, text, len + 1);
    }
    return copy;
}

} // namespace

ErrorObject::ErrorObject(const char* message) : fMessage(CopyText(message)) {}

ErrorObject::ErrorObject(const ErrorObject& other) : fMessage(CopyText(other.fMessage)) {}

ErrorObject& ErrorObject::operator=(const ErrorObject& other)
{
    if (this != &other) {
        SetMessage(other.fMessage);
    }
    return *this;
}

ErrorObject::~ErrorObject()
{
    std::free(fMessage);
}

const char* ErrorObject::GetMessage() const
{
    return fMessage ? fMessage : "unknown error";
}

void ErrorObject::SetMessage(const char* message)
{
    char* copy = CopyText(message);
    std::free(fMessage);
    fMessage = copy;
}

void ErrorObject::SetMessage(const char* part1, const char* part2)
{
    if (!part1 && !part2) {
        SetMessage(nullptr);
        return;
    }
    const char* a = part1 ? part1 : "";
    const char* b = part2 ? part2 : "";
    size_t la = std::strlen(a);
    size_t lb = std::strlen(b);
    char* joined = static_cast<char*>(std::malloc(la + lb + 1));
    if (joined) {
        std::memcpy(joined, a, la);
        std::memcpy(joined + la, b, lb + 1);
    }
    std::free(fMessage);
    fMessage = joined;
}
