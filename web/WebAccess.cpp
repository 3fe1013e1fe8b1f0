#include "web/WebAccess.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace {

constexpr uint64_t cFirstLoginDelayMs = 1000;
constexpr uint64_t cLongestLoginDelayMs = 30000;
constexpr size_t cMaxSecretLength = 1024;

std::string RandomHex(size_t bytes)
{
    unsigned char buffer[32];
    randombytes_buf(buffer, bytes);
    char text[65];
    sodium_bin2hex(text, sizeof(text), buffer, bytes);
    return std::string(text, bytes * 2);
}

bool SameText(const std::string& a, const char* b)
{
    if (!b || a.size() != std::strlen(b)) {
        return false;
    }
    return sodium_memcmp(a.data(), b, a.size()) == 0;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

WebAccess::WebAccess(const std::string& secret) : fSecret(secret)
{
    if (sodium_init() < 0) {
        // Without a random source no session id can be trusted; the ids below
        // would still be made, so stop here.
        std::abort();
    }
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) == 0) {
        fHostName = name;
    }
}

WebAccess::Session* WebAccess::FindSession(const char* cookieHeader, uint64_t now)
{
    if (!cookieHeader) {
        return nullptr;
    }
    const std::string cookies(cookieHeader);
    const std::string key = std::string(cCookieName) + "=";
    size_t at = 0;
    while ((at = cookies.find(key, at)) != std::string::npos) {
        if (at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';') {
            break;
        }
        at += key.size();
    }
    if (at == std::string::npos) {
        return nullptr;
    }
    const size_t start = at + key.size();
    const size_t end = cookies.find(';', start);
    const std::string id = cookies.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (Session& session : fSessions) {
        if (session.fId.empty()) {
            continue;
        }
        if (now - session.fLastUsed > cSessionIdleMs) {
            EndSession(session);
            continue;
        }
        if (SameText(session.fId, id.c_str())) {
            session.fLastUsed = now;
            return &session;
        }
    }
    return nullptr;
}

WebAccess::Session& WebAccess::CreateSession(uint64_t now)
{
    Session* slot = &fSessions[0];
    for (Session& session : fSessions) {
        if (session.fId.empty()) {
            slot = &session;
            break;
        }
        if (session.fLastUsed < slot->fLastUsed) {
            slot = &session;
        }
    }
    slot->fId = RandomHex(32);
    slot->fToken = RandomHex(32);
    slot->fAuthenticated = false;
    slot->fLastUsed = now;
    return *slot;
}

void WebAccess::EndSession(Session& session)
{
    session = Session();
}

std::string WebAccess::CookieFor(const Session& session)
{
    return std::string(cCookieName) + "=" + session.fId + "; Path=/; HttpOnly; SameSite=Strict";
}

bool WebAccess::TokenMatches(const Session& session, const char* token)
{
    return !session.fToken.empty() && SameText(session.fToken, token);
}

bool WebAccess::CheckPassword(const std::string& password) const
{
    if (!NeedsPassword()) {
        return true;
    }
    if (IsSlowToCheck()) {
        return crypto_pwhash_str_verify(fSecret.c_str(), password.data(), password.size()) == 0;
    }
    // Compared as digests, so the time does not tell the length either.
    unsigned char given[crypto_generichash_BYTES];
    unsigned char wanted[crypto_generichash_BYTES];
    crypto_generichash(given, sizeof(given), reinterpret_cast<const unsigned char*>(password.data()),
                       password.size(), nullptr, 0);
    crypto_generichash(wanted, sizeof(wanted), reinterpret_cast<const unsigned char*>(fSecret.data()),
                       fSecret.size(), nullptr, 0);
    return sodium_memcmp(given, wanted, sizeof(given)) == 0;
}

WebAccess::ELogin WebAccess::Login(Session& session, const std::string& password, uint64_t now)
{
    if (StartLogin(now) == eLoginTooSoon) {
        return eLoginTooSoon;
    }
    return EndLogin(&session, CheckPassword(password), now);
}

WebAccess::ELogin WebAccess::StartLogin(uint64_t now)
{
    if (now < fNextLogin || fCheckRunning) {
        return eLoginTooSoon;
    }
    fCheckRunning = true;
    return eLoginOK;
}

WebAccess::ELogin WebAccess::EndLogin(Session* session, bool passwordOK, uint64_t now)
{
    fCheckRunning = false;
    if (passwordOK && session) {
        fFailures = 0;
        fNextLogin = 0;
        session->fAuthenticated = true;
        // A new token once logged in: one seen before the login is worth nothing.
        session->fToken = RandomHex(32);
        return eLoginOK;
    }
    fFailures++;
    uint64_t delay = cFirstLoginDelayMs;
    for (unsigned i = 1; i < fFailures && delay < cLongestLoginDelayMs; i++) {
        delay *= 2;
    }
    fNextLogin = now + (delay < cLongestLoginDelayMs ? delay : cLongestLoginDelayMs);
    return eLoginWrong;
}

WebAccess::Session* WebAccess::FindSessionById(const std::string& id)
{
    for (Session& session : fSessions) {
        if (!session.fId.empty() && session.fId == id) {
            return &session;
        }
    }
    return nullptr;
}

bool WebAccess::HostAllowed(const char* hostHeader, const std::string& localAddress, unsigned port,
                            bool loopback) const
{
    if (!hostHeader || !*hostHeader) {
        return false;
    }
    std::string host(hostHeader);
    const std::string portText = std::to_string(port);
    // The port, when given, must be ours.
    std::string name = host;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) {
            return false;
        }
        name = host.substr(1, close - 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest != ":" + portText) {
            return false;
        }
        return name == localAddress || (loopback && name == "::1");
    }
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        if (host.substr(colon + 1) != portText) {
            return false;
        }
        name = host.substr(0, colon);
    }
    if (name == localAddress) {
        return true;
    }
    if (loopback && (EqualNoCase(name, "localhost") || name == "127.0.0.1")) {
        return true;
    }
    return !fHostName.empty() && (EqualNoCase(name, fHostName) || EqualNoCase(name, fHostName + ".local"));
}

bool WebAccess::OriginAllowed(const char* origin, const std::string& localAddress, unsigned port,
                              bool loopback) const
{
    if (!origin) {
        return true;
    }
    const char* const prefix = "http://";
    if (std::strncmp(origin, prefix, std::strlen(prefix)) != 0) {
        return false;
    }
    return HostAllowed(origin + std::strlen(prefix), localAddress, port, loopback);
}

bool WebAccess::ReadPasswordFile(const char* path, std::string& secret, std::string& error)
{
    const std::string quoted = std::string("\"") + path + "\"";
    const int file = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        error = "cannot open password file " + quoted + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(file);
        error = "password file " + quoted + " is not a regular file";
        return false;
    }
    if (info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        close(file);
        error = "password file " + quoted + " must belong to the user running drivehost and have mode 0600";
        return false;
    }
    char buffer[cMaxSecretLength + 2];
    size_t length = 0;
    for (;;) {
        const ssize_t count = read(file, buffer + length, sizeof(buffer) - length);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        length += static_cast<size_t>(count);
        if (length == sizeof(buffer)) {
            break;
        }
    }
    close(file);
    std::string text(buffer, length);
    sodium_memzero(buffer, sizeof(buffer));
    const size_t lineEnd = text.find_first_of("\r\n");
    if (lineEnd != std::string::npos) {
        text.resize(lineEnd);
    }
    if (text.empty() || text.size() > cMaxSecretLength) {
        error = "password file " + quoted + " must hold one line of 1 to 1024 characters";
        return false;
    }
    secret = text;
    return true;
}
