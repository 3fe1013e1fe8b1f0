#pragma once

// An error thrown by value from the few constructors that can fail; carries a
// heap-allocated copy of its message.
class ErrorObject {
public:
    ErrorObject() = default;
    explicit ErrorObject(const char* message);
    ErrorObject(const ErrorObject& other);
    ErrorObject& operator=(const ErrorObject& other);
    virtual ~ErrorObject();

    // "unknown error" when there is no message.
    const char* GetMessage() const;

    // A null text leaves no message.
    void SetMessage(const char* message);
    // Stores part1 followed by part2, a null part counting as empty; two nulls leave no message.
    void SetMessage(const char* part1, const char* part2);

private:
    char* fMessage = nullptr;
};

// The file errors build their message from a fixed prefix and the file or device name.
class FileOpenError : public ErrorObject {
public:
    explicit FileOpenError(const char* name) { SetMessage("error opening ", name); }
};

class FileCreateError : public ErrorObject {
public:
    explicit FileCreateError(const char* name) { SetMessage("error creating ", name); }
};

class FileReadError : public ErrorObject {
public:
    explicit FileReadError(const char* name) { SetMessage("error reading ", name); }
};

class FileWriteError : public ErrorObject {
public:
    explicit FileWriteError(const char* name) { SetMessage("error writing ", name); }
};
