/*
 * Sends a request to a server on the loopback address and turns the bytes of the answer into a
 * Reply. request() is the short way: it opens a Connection, sends the whole text, reads until the
 * peer closes and hands the bytes to parseReply. A test that needs other bytes can drive a
 * Connection itself and parse what readAll() returns. A failed connect or send shows up as status
 * 0.
 */
#pragma once

// A small HTTP/1.1 client for the server's tests: one request per
// connection ("Connection: close"), the answer read to the end. Raw
// requests (malformed, slow, oversized) go through the same socket calls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "testtime.h"

namespace escltest {

struct Reply {
    int status = 0; // 0: no answer
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

class Connection
{
public:
    explicit Connection(int port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The limit holds for each recv on its own, so an answer that keeps trickling in can take
        // longer in total.
        timeval tv{testtime::ms(30000) / 1000, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Connection() { ::close(_fd); }
    // The destructor closes the descriptor, so a copy would close the same one twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return _connected; }
    bool send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            // The kernel may take only part of the bytes, so the loop goes on from done. Without
            // MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
            // program.
            const ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    // Everything until the server closes (or the ceiling passes).
    std::string readAll()
    {
        std::string all;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            all.append(buf, size_t(n));
        }
        return all;
    }

private:
    int _fd = -1;
    bool _connected = false;
};

inline Reply parseReply(const std::string& raw)
{
    Reply r;
    const size_t end = raw.find("\r\n\r\n");
    // An empty or cut-off answer, or another HTTP version, keeps status 0.
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos)
        return r;
    r.status = std::atoi(raw.c_str() + 9);
    size_t pos = raw.find("\r\n") + 2;
    // The last header line stops at end itself, so it is still read; pos then becomes end + 2 and
    // the loop ends.
    while (pos < end) {
        const size_t eol = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        pos = eol + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

inline Reply request(int port, const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& extraHeaders = "")
{
    Connection c(port);
    if (!c.connected())
        return Reply();
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n" + extraHeaders;
    // A POST without a body still announces Content-Length: 0.
    if (!body.empty() || method == "POST")
        req += "Content-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    if (!c.send(req))
        return Reply();
    return parseReply(c.readAll());
}

} // namespace escltest
