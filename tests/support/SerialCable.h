#pragma once

#include "bus/SIOSystemCalls.h"
#include "core/RCPtr.h"

#include <cstdint>
#include <string>
#include <vector>

// A serial cable for tests: a real pseudo-terminal pair carries the bytes with
// real termios, and the modem lines, which pseudo-terminals lack, are simulated
// behind the system-call seam. The PC's port is the slave end, opened by the
// name cPortPath through PortCalls(); the far end is the master: the Atari
// simulator writes to it directly, or a second driver (the computer side of a
// 1050-2-PC cable) opens it as cOtherPath through OtherCalls(), its RTS (or
// DTR) then driving the command line the port sees.
//
// The line state lives in shared memory, so a forked child that drives the
// far end works on the same cable.
class SerialCable {
public:
    static constexpr const char* cPortPath = "/dev/mvx-test-port";
    static constexpr const char* cOtherPath = "/dev/mvx-test-other";

    SerialCable();
    ~SerialCable();
    SerialCable(const SerialCable&) = delete;
    SerialCable& operator=(const SerialCable&) = delete;

    int GetMasterFd() const { return fMaster; }
    std::string GetSlavePath() const;

    // The Atari's command line.
    void SetCommand(bool asserted);
    bool GetCommand() const;
    // Any input line of the port (TIOCM_RNG, TIOCM_DSR or TIOCM_CTS), as a
    // miswired cable or another signal would drive it.
    void SetLine(int line, bool asserted);
    // The input line of the port that carries the command line (TIOCM_RNG,
    // TIOCM_DSR or TIOCM_CTS); the others stay released unless SetLine sets them.
    void SetInputLine(int line);
    // The output line of the far end that drives the command line (TIOCM_RTS
    // or TIOCM_DTR); 0: the simulator does.
    void SetCommandSource(int outputLine);
    // Whether the port counts line transitions (TIOCGICOUNT).
    void SetCounters(bool on);
    // A line's newest transition shows in the counts only this long after its
    // level does (0: at once), as a port may report them.
    void SetCountLag(unsigned micros);
    // The far end's output lines as last set.
    int GetOtherOutputs() const;
    // The port was asked to refuse further opens (TIOCEXCL).
    bool IsPortExclusive() const;

    // Unplugs the cable: the far end closes, modem requests fail with EIO.
    void Pull();
    // A new pair under the same names.
    void PlugIn();

    // The rate of the port (the slave's termios).
    unsigned GetPortRate() const;
    // Every rate the port was set to, in order.
    std::vector<unsigned> GetRatesSet() const;

    RCPtr<SIOSystemCalls> PortCalls();
    RCPtr<SIOSystemCalls> OtherCalls();

    struct State;

private:
    void OpenPair();

    State* fState = nullptr;
    int fMaster = -1;
};
