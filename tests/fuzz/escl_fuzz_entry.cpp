/*
 * Cuts the input bytes into an HttpRequest, runs it through one long-lived handler and aborts when
 * the answer's status is out of range. The body then goes to parseScanRequest directly, and
 * settings it accepts must lie within fixed limits.
 */
#include "escl_fuzz_entry.h"

#include <cstdlib>
#include <string>

#include "esclhandler.h"
#include "pageencoder.h"
#include "scanrequest.h"
#include "scanservice.h"

namespace esclfuzz {

namespace {

// The order of the members matters: service is built on encoder and handler on service.
struct Server {
    Server()
    {
        std::string error;
        if (!encoder.open(error))
            std::abort();
    }
    savrinescl::PageEncoder encoder;
    savrinescl::ScanService service{savrinescl::ScanService::Config(), encoder};
    savrinescl::EsclHandler handler{service, "http", "127.0.0.1:8080"};
};

// Moves p past the newline, which is not part of the result; at the end of the input it gives an
// empty string.
std::string takeLine(const uint8_t*& p, const uint8_t* end)
{
    std::string line;
    while (p < end && *p != '\n')
        line += char(*p++);
    if (p < end)
        ++p;
    return line;
}

} // namespace

void runInput(const uint8_t* data, size_t size)
{
    // Built on the first call and shared by all later inputs.
    static Server server;
    if (size == 0)
        return;
    static const char* methods[] = {"GET", "POST", "DELETE", "HEAD", "PUT", "OPTIONS", "", "get"};
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    savrinescl::HttpRequest r;
    // The top bit does not disturb the method, as 128 is a multiple of 8: 0x81 is a POST with
    // bodyTooLarge set.
    r.method = methods[data[0] % 8];
    r.bodyTooLarge = (data[0] & 0x80) != 0;
    r.path = takeLine(p, end);
    r.host = takeLine(p, end);
    r.body.assign(reinterpret_cast<const char*>(p), size_t(end - p));
    const savrinescl::HttpResponse resp = server.handler.handle(r);
    // Every answer is a status the server means to give.
    if (resp.status < 200 || resp.status > 503)
        std::abort();
    savrinescl::ScanRequest request;
    std::string error;
    if (savrinescl::parseScanRequest(r.body, request, error) == savrinescl::RequestVerdict::Ok) {
        const int dpi = request.settings.dpi;
        if ((dpi != 200 && dpi != 300 && dpi != 600) || request.settings.imageType < 0 ||
            request.settings.imageType > 2 || request.settings.threshold < -1 || request.settings.threshold > 254)
            std::abort();
    }
}

} // namespace esclfuzz
