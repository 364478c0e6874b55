/*
 * Puts libmicrohttpd daemons in front of the EsclHandler. start() reads the TLS files, then opens
 * one daemon for each address; all share one Context with the handler and the allowed networks.
 * The library calls onRequest() several times for a request, and a RequestState kept in its
 * per-request pointer collects the body until the last call, which runs the handler and queues the
 * answer. onCompleted() frees that state. The daemons' threads use the Context, so stop() ends
 * them before deleting it.
 */
#include "httpserver.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "esclhandler.h"
#include "pageencoder.h"
#include "scanrequest.h"
#include "serverlog.h"

namespace savrinescl {

namespace {

// Headers and the request line of one request, in bytes.
constexpr size_t kConnectionMemory = 32 * 1024;

struct RequestState {
    std::string body;
    bool tooLarge = false;
    bool answered = false;
};

} // namespace

struct HttpServer::Context {
    EsclHandler* handler;
    const NetAllow* allow;
};

namespace {

MHD_Result queue(MHD_Connection* c, const HttpResponse& r, bool head)
{
    // The library makes its own copy of the body, since the HttpResponse is gone once onRequest()
    // returns.
    MHD_Response* resp = MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()),
                                                         MHD_RESPMEM_MUST_COPY);
    if (!resp)
        return MHD_NO;
    if (!r.contentType.empty())
        MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
    for (const auto& h : r.headers)
        MHD_add_response_header(resp, h.first.c_str(), h.second.c_str());
    (void)head; // libmicrohttpd leaves the body out of a HEAD answer itself
    const MHD_Result ok = MHD_queue_response(c, unsigned(r.status), resp);
    // Gives up only this function's reference; a queued response lives on in the library until it
    // has been sent.
    MHD_destroy_response(resp);
    return ok;
}

bool clientAllowed(MHD_Connection* c, const NetAllow& allow)
{
    // An empty list lets everyone in. With a list, a client whose address cannot be told is
    // refused.
    if (allow.empty())
        return true;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info && allow.allows(info->client_addr);
}

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** conCls)
{
    auto* ctx = static_cast<HttpServer::Context*>(cls);
    auto* state = static_cast<RequestState*>(*conCls);
    // The first call brings the headers, before any of the body. MHD_YES without an answer asks
    // the library to go on; a client outside the allowed networks is answered at once, before its
    // body is collected.
    if (!state) {
        state = new RequestState;
        *conCls = state;
        if (!clientAllowed(c, *ctx->allow)) {
            HttpResponse r;
            r.status = 403;
            r.contentType = "text/plain; charset=utf-8";
            r.body = "this network may not use the scanner\n";
            state->answered = true;
            return queue(c, r, false);
        }
        return MHD_YES;
    }
    if (*uploadSize) {
        // The body is kept up to its bound, the rest only counted away.
        if (!state->tooLarge && state->body.size() + *uploadSize <= kMaxScanSettingsBytes)
            state->body.append(upload, *uploadSize);
        else
            state->tooLarge = true;
        *uploadSize = 0;
        return MHD_YES;
    }
    if (state->answered)
        return MHD_YES;
    state->answered = true;
    HttpRequest req;
    req.method = method ? method : "";
    req.path = url ? url : "";
    const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    req.host = host ? host : "";
    req.body = std::move(state->body);
    req.bodyTooLarge = state->tooLarge;
    // A client that closed its socket: the end of its stream is there to read.
    if (const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        const int socket = fd->connect_fd;
        // Zero from recv means the client closed its side; -1, as when nothing has arrived, counts
        // as still open. MSG_PEEK leaves the byte for the library to read, and MSG_DONTWAIT keeps
        // the check from blocking.
        req.clientClosed = [socket] {
            char byte;
            return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        };
    }
    const HttpResponse resp = ctx->handler->handle(req);
    return queue(c, resp, req.method == "HEAD");
}

void onCompleted(void*, MHD_Connection*, void** conCls, MHD_RequestTerminationCode)
{
    delete static_cast<RequestState*>(*conCls);
    *conCls = nullptr;
}

void onLog(void*, const char* format, va_list args)
{
    char buf[512];
    // Longer messages are cut to 511 characters.
    std::vsnprintf(buf, sizeof buf, format, args);
    size_t n = std::strlen(buf);
    while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
        buf[--n] = '\0';
    serverlog::writef("http: %s", buf);
}

bool socketAddress(const ListenAddress& a, sockaddr_storage& out, bool& v6)
{
    std::memset(&out, 0, sizeof out);
    v6 = false;
    // A colon marks an IPv6 address, written without brackets. Anything else must be dotted IPv4,
    // or empty for all IPv4 interfaces. Names are not resolved, so localhost makes this return
    // false.
    if (a.host.empty() || a.host.find(':') == std::string::npos) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(uint16_t(a.port));
        if (a.host.empty())
            in->sin_addr.s_addr = htonl(INADDR_ANY);
        else if (inet_pton(AF_INET, a.host.c_str(), &in->sin_addr) != 1)
            return false;
        return true;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(uint16_t(a.port));
    v6 = true;
    return inet_pton(AF_INET6, a.host.c_str(), &in6->sin6_addr) == 1;
}

} // namespace

HttpServer::HttpServer(EsclHandler& handler, const ServerOptions& options)
    : _handler(handler)
    , _options(options)
{
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(std::string& error)
{
    if (!_options.tlsCertFile.empty()) {
        // Both files must be readable and not empty. The filled _cert is what makes tls() true
        // from here on.
        if (!readWholeFile(_options.tlsCertFile, _cert) || !readWholeFile(_options.tlsKeyFile, _key) ||
            _cert.empty() || _key.empty()) {
            error = "cannot read the TLS certificate or key";
            return false;
        }
    }
    _context = new Context{&_handler, &_options.allow};
    for (const ListenAddress& a : _options.listenOrDefault()) {
        sockaddr_storage addr;
        bool v6 = false;
        if (!socketAddress(a, addr, v6)) {
            error = "not an address to listen on: " + a.text;
            stop();
            return false;
        }
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL |
                         MHD_USE_ERROR_LOG;
        if (v6)
            flags |= MHD_USE_IPv6;
        if (tls())
            flags |= MHD_USE_TLS;
        // One client address may take half of the connections: 9 gives 4. A limit of 1 gives 1
        // rather than 0, which the library would take as no limit.
        const unsigned perClient = unsigned(_options.maxConnections / 2 > 0 ? _options.maxConnections / 2 : 1);
        // The priority string turns every TLS version off, then 1.3 and 1.2 back on. The pointers
        // lead into _cert and _key, members that outlive the daemons.
        MHD_OptionItem tlsOptions[] = {
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(_cert.c_str())},
            {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(_key.c_str())},
            {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")},
            {MHD_OPTION_END, 0, nullptr},
        };
        MHD_OptionItem noOptions[] = {{MHD_OPTION_END, 0, nullptr}};
        MHD_Daemon* d = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &onRequest, _context,                                         //
            MHD_OPTION_EXTERNAL_LOGGER, &onLog, nullptr,                                              //
            MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr),                                 //
            MHD_OPTION_CONNECTION_LIMIT, unsigned(_options.maxConnections),                           //
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, perClient,                                            //
            MHD_OPTION_CONNECTION_TIMEOUT, unsigned(_options.connectionTimeoutSeconds),               //
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,                                    //
            MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, nullptr,                                       //
            MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u,                                                   //
            MHD_OPTION_ARRAY, tls() ? tlsOptions : noOptions,                                        //
            MHD_OPTION_END);
        if (!d) {
            error = "cannot listen on " + a.text + " (address in use or not on this machine?)";
            stop();
            return false;
        }
        // When port 0 was asked, the system picked one, and this finds out which. _ports keeps the
        // order of the addresses, and main() pairs the two by index.
        const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
        _ports.push_back(info ? int(info->port) : a.port);
        _daemons.push_back(d);
    }
    return true;
}

void HttpServer::stop()
{
    // Returns only when the connection threads have ended, so a request still waiting for a page
    // holds this up. A second call finds empty lists and a null context and does nothing.
    for (MHD_Daemon* d : _daemons)
        MHD_stop_daemon(d);
    _daemons.clear();
    _ports.clear();
    delete _context;
    _context = nullptr;
}

} // namespace savrinescl
