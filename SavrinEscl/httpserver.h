#pragma once

// HTTP for the handler, through libmicrohttpd: one daemon per listening
// address, a thread per connection (a client waiting for its next page
// holds only its own), and every limit set here: connections in all and
// per client address, the time a silent client keeps its connection, the
// memory of a request's headers and the size of its body. Clients outside
// the allowed networks get 403. Optional TLS through GnuTLS.
#include <string>
#include <vector>

#include "serveroptions.h"

struct MHD_Daemon;

namespace savrinescl {

class EsclHandler;

class HttpServer
{
public:
    HttpServer(EsclHandler& handler, const ServerOptions& options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on every address; false (and nothing listening) when one fails.
    bool start(std::string& error);
    void stop();
    // The port each address listens on (the one chosen when 0 was asked).
    std::vector<int> ports() const { return _ports; }
    bool tls() const { return !_cert.empty(); }

    struct Context;

private:
    EsclHandler& _handler;
    const ServerOptions& _options;
    std::vector<MHD_Daemon*> _daemons;
    std::vector<int> _ports;
    std::string _cert;
    std::string _key;
    Context* _context = nullptr;
};

} // namespace savrinescl
