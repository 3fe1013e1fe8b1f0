#pragma once

#include <cstdint>
#include <string>

// Who may use the web interface: the sessions (a random id in an HttpOnly,
// SameSite=Strict cookie, each with its own token that every state-changing
// request repeats in X-CSRF-Token), the optional password, the slow-down of
// failed logins, and the check of the Host and Origin headers against the
// names this server answers to (so a foreign page or a rebound DNS name gets
// nothing). Times are in milliseconds of a monotonic clock, passed in.
class WebAccess {
public:
    static constexpr unsigned cMaxSessions = 32;
    // A session nobody used for this long is forgotten.
    static constexpr uint64_t cSessionIdleMs = 12ull * 3600 * 1000;
    static constexpr const char* cCookieName = "mvxsession";

    struct Session {
        std::string fId;
        std::string fToken;
        bool fAuthenticated = false;
        uint64_t fLastUsed = 0;
    };

    // secret: the password as given or a libsodium password hash ("$argon2");
    // empty: no password (every session counts as logged in).
    explicit WebAccess(const std::string& secret = std::string());

    bool NeedsPassword() const { return !fSecret.empty(); }

    // The session a Cookie header names, or null.
    Session* FindSession(const char* cookieHeader, uint64_t now);
    // A new session (the least recently used one gives way when all are taken).
    Session& CreateSession(uint64_t now);
    void EndSession(Session& session);
    // The Set-Cookie value for a session.
    static std::string CookieFor(const Session& session);

    // Whether token (may be null) is the session's token; constant time.
    static bool TokenMatches(const Session& session, const char* token);
    bool MayUse(const Session* session) const { return session && (!NeedsPassword() || session->fAuthenticated); }

    enum ELogin { eLoginOK, eLoginWrong, eLoginTooSoon };
    // Checks a password; a failure makes the next attempt wait (doubling up
    // to a limit), and an attempt before then is refused unchecked.
    // StartLogin, CheckPassword and EndLogin in one.
    ELogin Login(Session& session, const std::string& password, uint64_t now);
    // The steps of a login, for a check that runs elsewhere: StartLogin
    // refuses (eLoginTooSoon) within the wait or while another check runs;
    // EndLogin takes the check's outcome (session may be gone by then).
    ELogin StartLogin(uint64_t now);
    bool CheckPassword(const std::string& password) const;
    ELogin EndLogin(Session* session, bool passwordOK, uint64_t now);
    // A password hash takes long to check (and much memory): not on the loop.
    bool IsSlowToCheck() const { return fSecret.compare(0, 7, "$argon2") == 0; }
    // The session with this id, or null.
    Session* FindSessionById(const std::string& id);
    // Milliseconds until the next login attempt is checked (0: now).
    uint64_t LoginDelay(uint64_t now) const { return now < fNextLogin ? fNextLogin - now : 0; }

    // Host header: an address this server is reached at. localAddress is the
    // address the connection came in on ("127.0.0.1", "::1", "192.168.1.5"),
    // port the listening port. Also accepted: "localhost" on loopback, and the
    // machine's own host name (with or without ".local").
    bool HostAllowed(const char* host, const std::string& localAddress, unsigned port, bool loopback) const;
    // Origin header (may be absent: null passes): "http://" and an allowed host.
    bool OriginAllowed(const char* origin, const std::string& localAddress, unsigned port, bool loopback) const;

    // Reads a password file: a regular file of the running user, readable by
    // nobody else (mode 0600 or stricter), one line. False (reason in error).
    static bool ReadPasswordFile(const char* path, std::string& secret, std::string& error);

private:
    std::string fSecret;
    bool fCheckRunning = false;
    Session fSessions[cMaxSessions];
    unsigned fFailures = 0;
    uint64_t fNextLogin = 0;
    std::string fHostName;
};
