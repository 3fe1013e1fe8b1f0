#pragma once

#include <functional>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>

// This process's mark on a bus it serves: a local socket in the abstract
// namespace, named after the bus. A second server of the same bus on this
// machine cannot take the mark; it leaves a note for the holder instead (from
// its first Poll on, when it serves), so both learn that the bus is shared. The
// later one can ask the holder who it is (its answer is the text its note
// source gives, such as its control socket) before it decides to serve, and
// withdraw its note if it does not. The note comes from a socket of the later
// server's own, so the holder can ask it the same question back. Closed on
// destruction.
class SIOBusClaim {
public:
    // The holder's answer to a later server's question; called on Poll.
    using NoteSource = std::function<std::string()>;

    SIOBusClaim() = default;
    ~SIOBusClaim();
    SIOBusClaim(const SIOBusClaim&) = delete;
    SIOBusClaim& operator=(const SIOBusClaim&) = delete;

    // Takes the mark for the bus name, or notes the holder; a second call does nothing.
    void Claim(const char* name);
    // Claim for a character device, under its resolved path so that two names
    // of one device meet; anything else is not marked.
    void ClaimDevice(const char* path);
    // Reads the notes and questions of later servers (without waiting), or
    // tries again to take the mark, and returns whether the bus is shared.
    bool Poll();
    bool IsShared() const { return fShared; }
    bool IsHolder() const { return fHolder; }
    // Readable when a later server has left a note or a question (-1: none).
    int GetFileNo() const { return fFd; }
    // For a later server: readable when the holder asks it (-1: none). Poll answers.
    int GetPeerFileNo() const { return fPeerFd; }
    void SetNoteSource(const NoteSource& source) { fNoteSource = source; }

    // For a later server: tries once more to take the mark, without a note
    // (the holder may just be ending). Whether this process holds it now.
    bool TryTake();
    // For a later server: asks the holder for its answer, waiting up to
    // timeoutMs. False when there is no holder or it did not answer.
    bool AskHolder(std::string& answer, int timeoutMs);
    // For a later server that will not serve: the holder forgets its note.
    void Withdraw();
    // Asks every other server that serves the bus for its answer: a later
    // server the holder, the holder each later server that left a note (one
    // that has ended is forgotten). Waits up to timeoutMs for each; false when
    // one of them did not answer.
    bool AskOthers(std::vector<std::string>& answers, int timeoutMs);

private:
    enum EAsked { eAnswered, eGone, eSilent };
    // A later server that left a note, by the address of its own socket.
    struct Peer {
        sockaddr_un fAddress;
        socklen_t fSize;
    };
    static constexpr size_t cMaxPeers = 8;

    // Binds the mark, or (note) leaves the holder a note.
    void TakeOrNote(bool note);
    // Answers the questions and takes the notes waiting on the socket.
    void ReadNotes(int fd);
    void NotePeer(const sockaddr_un& address, socklen_t size, bool serving);
    EAsked Ask(const sockaddr_un& address, socklen_t size, std::string& answer, int timeoutMs);

    int fFd = -1;
    int fPeerFd = -1;
    Peer fPeers[cMaxPeers] = {};
    size_t fPeerCount = 0;
    sockaddr_un fAddress = {};
    socklen_t fAddressSize = 0;
    bool fHolder = false;
    bool fShared = false;
    NoteSource fNoteSource;
};
