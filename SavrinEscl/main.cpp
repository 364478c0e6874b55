// savrin-escl: offers the scanner to eSCL (AirScan) clients on the network.

#include <csignal>
#include <cstdio>
#include <string>

#include "deviceidentity.h"
#include "dnssd.h"
#include "esclhandler.h"
#include "httpserver.h"
#include "pageencoder.h"
#include "scanservice.h"
#include "serveroptions.h"
#include "serverlog.h"

using namespace savrinescl;

namespace {

// SIGINT and SIGTERM end the server; every thread leaves them to sigwait.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The server's address in the URLs it hands out when a client sent no
// usable Host header (every address: this machine's loopback one).
std::string hostOf(const ListenAddress& a, int port)
{
    // An IPv6 address needs brackets to set it apart from the port: ::1 and 8080 become
    // [::1]:8080.
    std::string host = a.host.empty() ? "127.0.0.1" : a.host;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

} // namespace

int main(int argc, char** argv)
{
    ServerOptions options;
    std::string error;
    switch (parseCommandLine(argc, argv, options, error)) {
    case ParseResult::Help:
        std::fputs(usageText(), stdout);
        return 0;
    case ParseResult::Version:
        std::puts("savrin-escl 1.0");
        return 0;
    case ParseResult::Error:
        std::fprintf(stderr, "savrin-escl: %s\n%s", error.c_str(), usageText());
        return 2;
    case ParseResult::Run:
        break;
    }
    // Without this, writing to a connection the client has closed could end the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t stop = stopSignals();
    // A thread inherits the signal mask of its creator, so the signals are blocked before the
    // server's threads are started. Otherwise one of those could take SIGTERM, and the default
    // action would end the process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    PageEncoder encoder;
    if (!encoder.open(error)) {
        serverlog::write(error);
        return 1;
    }
    ScanService::Config config;
    // The options count in seconds, the service in milliseconds: 2 becomes 2000.
    config.idleTimeout = std::chrono::milliseconds(long(options.idleTimeoutSeconds * 1000));
    config.grace = std::chrono::milliseconds(long(options.graceSeconds * 1000));
    config.makeAndModel = options.name;
    ScanService service(config, encoder);

    const std::vector<ListenAddress> listen = options.listenOrDefault();
    const bool tls = !options.tlsCertFile.empty();
    EsclHandler handler(service, tls ? "https" : "http", hostOf(listen.front(), listen.front().port));
    HttpServer http(handler, options);
    if (!http.start(error)) {
        serverlog::write(error);
        return 1;
    }
    const std::vector<int> ports = http.ports();
    // ports holds one entry for each address, in the same order, with the real port where 0 was
    // asked.
    for (size_t i = 0; i < listen.size(); ++i)
        serverlog::writef("listening on %s%s",
                          listen[i].host.empty() ? ("*:" + std::to_string(ports[i])).c_str()
                                                 : hostOf(listen[i], ports[i]).c_str(),
                          tls ? " (TLS)" : "");
    if (!options.allowText.empty()) {
        std::string nets;
        for (const std::string& n : options.allowText)
            nets += (nets.empty() ? "" : ", ") + n;
        serverlog::writef("clients allowed from %s", nets.c_str());
    }
    service.start();

    // The scanner's uuid comes from its serial number, known once it has
    // been opened: the announcement follows it.
    Announcement a;
    a.name = options.name;
    a.port = ports.front();
    a.tls = tls;
    a.note = options.note;
    Dnssd dnssd;
    int sig = 0;
    // Waits at most 30 times 100 ms, 3 seconds, for the serial number, so that the first
    // announcement can carry the lasting uuid. sigtimedwait returns -1 on a timeout and the
    // signal's number otherwise, so a positive sig ends the wait early.
    for (int i = 0; i < 30 && sig <= 0 && service.identity().serialNumber.empty(); ++i) {
        const timespec tick{0, 100 * 1000 * 1000};
        sig = sigtimedwait(&stop, nullptr, &tick);
    }
    a.uuid = deviceUuid(service.identity());
    if (options.dnssd)
        dnssd.start(a);
    else
        serverlog::write("DNS-SD: off; the scanner is not announced");

    // Skipped when a signal already came during the wait above. The uuid is derived again each
    // second, so a scanner identified late is still picked up.
    while (sig <= 0) {
        const timespec tick{1, 0};
        sig = sigtimedwait(&stop, nullptr, &tick);
        if (sig > 0)
            break;
        a.uuid = deviceUuid(service.identity());
        dnssd.update(a);
    }
    serverlog::writef("stopping (%s)", sig == SIGTERM ? "SIGTERM" : "SIGINT");
    // The announcement goes first, so that new clients stop finding a server that is ending. The
    // service stops before HTTP because http.stop() waits for connection threads, which may be
    // inside a NextDocument.
    dnssd.stop();
    service.stop(); // waiting clients are answered first
    http.stop();
    return 0;
}
