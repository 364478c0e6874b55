#pragma once

// What the server answers to each request: the URL decides the handler (a
// fixed table, never a path), the method is checked, a scan settings body is
// read and checked. No sockets here: the HTTP server hands each complete
// request in and sends what comes back.
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace savrinescl {

class ScanService;

struct HttpRequest {
    std::string method;
    std::string path;      // without the query
    std::string host;      // the Host header, as the client sent it
    std::string body;
    bool bodyTooLarge = false;
    // True once the client has closed its connection (empty: never asked).
    std::function<bool()> clientClosed;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class EsclHandler
{
public:
    // `fallbackHost` ("127.0.0.1:8080") names the server when a request has
    // no usable Host header; `pageWait` is the longest wait of a
    // NextDocument for a page still to come.
    EsclHandler(ScanService& service, std::string scheme, std::string fallbackHost,
                std::chrono::milliseconds pageWait = std::chrono::milliseconds(20000));

    HttpResponse handle(const HttpRequest& request);

private:
    HttpResponse capabilities(const HttpRequest& r);
    HttpResponse scannerStatus();
    HttpResponse createJob(const HttpRequest& r);
    HttpResponse nextDocument(const std::string& id, const std::function<bool()>& clientClosed);
    HttpResponse cancelJob(const std::string& id);
    HttpResponse webFile(const std::string& name);
    std::string base(const HttpRequest& r) const;

    ScanService& _service;
    std::string _scheme;
    std::string _fallbackHost;
    std::chrono::milliseconds _pageWait;
};

// An HTTP status line's words ("Not Found").
const char* statusText(int status);

} // namespace savrinescl
