#pragma once

class CommandResultSink;

// What runs a line of the remote-control language, for a caller that must
// not know the command table above it (the Atari's remote-control device on
// the bus): the command table implements it.
class CommandRunner {
public:
    // Runs one command line; its result lines go to sink. False when the
    // command is unknown, refused or failed (the reason is in the result).
    virtual bool RunCommandLine(const char* text, CommandResultSink& sink) = 0;

protected:
    ~CommandRunner() = default;
};
