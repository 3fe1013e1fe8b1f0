#pragma once

// A small HTTP/1.1 client for tests of the web interface on loopback: one
// request per connection ("Connection: close"), bounded waits, the answer's
// status, headers (names in lower case) and body. An event stream is read in
// pieces from a connection kept open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct HttpAnswer {
    int fStatus = 0; // 0: no answer
    std::map<std::string, std::string> fHeaders;
    std::string fBody;

    std::string Header(const std::string& name) const
    {
        const auto found = fHeaders.find(name);
        return found == fHeaders.end() ? std::string() : found->second;
    }
};

class HttpConnection {
public:
    explicit HttpConnection(unsigned port, const char* address = "127.0.0.1")
    {
        fSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &to.sin_addr);
        if (fSocket >= 0 && connect(fSocket, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
            close(fSocket);
            fSocket = -1;
        }
    }
    ~HttpConnection()
    {
        if (fSocket >= 0) {
            close(fSocket);
        }
    }
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool IsOpen() const { return fSocket >= 0; }

    bool Send(const std::string& data)
    {
        size_t sent = 0;
        while (fSocket >= 0 && sent < data.size()) {
            const ssize_t count = send(fSocket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return false;
            }
            sent += static_cast<size_t>(count);
        }
        return fSocket >= 0;
    }

    // Reads one piece that arrives within timeoutMs; false when none came (the
    // time ran out or the server closed).
    bool Receive(std::string& into, int timeoutMs)
    {
        pollfd p{fSocket, POLLIN, 0};
        if (fSocket < 0 || poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        char buffer[65536];
        const ssize_t count = recv(fSocket, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            return false;
        }
        into.append(buffer, static_cast<size_t>(count));
        return true;
    }

    // Reads until the condition holds on what came so far, within timeoutMs.
    template <class Condition>
    bool ReceiveUntil(std::string& into, Condition condition, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition(into)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || !Receive(into, static_cast<int>(left))) {
                return condition(into);
            }
        }
        return true;
    }

private:
    int fSocket = -1;
};

// Splits a complete answer (closed connection) into its parts.
inline HttpAnswer ParseHttpAnswer(const std::string& raw)
{
    HttpAnswer answer;
    const size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) {
        return answer;
    }
    answer.fStatus = std::atoi(raw.c_str() + raw.find(' ') + 1);
    size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        const size_t next = raw.find("\r\n", line);
        const std::string header = raw.substr(line, next - line);
        const size_t colon = header.find(':');
        if (colon != std::string::npos) {
            std::string name = header.substr(0, colon);
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            answer.fHeaders[name] = header.substr(header.find_first_not_of(' ', colon + 1));
        }
        line = next + 2;
    }
    answer.fBody = raw.substr(end + 4);
    return answer;
}

// One request on a new connection; extra headers are "Name: value" lines.
inline HttpAnswer HttpRequest(unsigned port, const std::string& method, const std::string& path,
                              const std::vector<std::string>& headers = {}, const std::string& body = std::string(),
                              const std::string& host = std::string())
{
    HttpConnection connection(port);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " +
                          (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\nConnection: close\r\n";
    for (const std::string& header : headers) {
        request += header + "\r\n";
    }
    if (!body.empty() || method == "POST" || method == "PUT") {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    std::string raw;
    bool expectContinue = false;
    for (const std::string& header : headers) {
        expectContinue = expectContinue || header == "Expect: 100-continue";
    }
    if (expectContinue) {
        // The body only after the interim answer; a final answer ends it here.
        if (!connection.Send(request + "\r\n") ||
            !connection.ReceiveUntil(raw, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; })) {
            return HttpAnswer();
        }
        if (raw.compare(0, 12, "HTTP/1.1 100") != 0) {
            while (connection.Receive(raw, 20000)) {
            }
            return ParseHttpAnswer(raw);
        }
        raw.clear();
        request.clear();
    } else {
        request += "\r\n";
    }
    if (!connection.Send(request + body)) {
        return HttpAnswer();
    }
    while (connection.Receive(raw, 20000)) {
        // until the server closes
        if (raw.size() > 64u * 1024 * 1024) {
            break;
        }
    }
    return ParseHttpAnswer(raw);
}
