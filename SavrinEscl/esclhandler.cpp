/*
 * Turns one parsed HTTP request into one response. handle() picks the branch from the path:
 * anything outside the eSCL prefix is looked up in the embedded web files, the rest is matched
 * against fixed resource names, and a wrong method gets 405. Scan work goes to the ScanService,
 * whose results are translated here into HTTP statuses. A client posts settings to ScanJobs, takes
 * the job's URL from the Location header, then asks for NextDocument under it page by page.
 */
#include "esclhandler.h"

#include "esclxml.h"
#include "scanrequest.h"
#include "scanservice.h"
#include "serverlog.h"
#include "webcontent.h"

namespace savrinescl {

namespace {

const char* kXml = "text/xml";
const char* kBase = "/eSCL/";

HttpResponse plain(int status, const std::string& text)
{
    HttpResponse r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = text + "\n";
    return r;
}

HttpResponse notAllowed(const char* allow)
{
    HttpResponse r = plain(405, "method not allowed");
    r.headers.emplace_back("Allow", allow);
    return r;
}

HttpResponse retryLater(const std::string& why)
{
    HttpResponse r = plain(503, why);
    r.headers.emplace_back("Retry-After", "1");
    return r;
}

// A job's id as the server makes them: hexadecimal digits and dashes.
bool plausibleJobId(const std::string& id)
{
    // Lower case only, so an id with A to F is refused. The bound leaves room for the 36
    // characters of a dashed UUID.
    return !id.empty() && id.size() <= 64 && id.find_first_not_of("0123456789abcdef-") == std::string::npos;
}

// A Host header used in the URLs the server hands out: a name or address
// and a port, nothing that could end the header or the XML text.
bool usableHost(const std::string& h)
{
    // Brackets and colons let an IPv6 literal with its port through. Slashes, spaces and line
    // breaks are not in the set; base() uses the fallback host when this fails.
    return !h.empty() && h.size() <= 255 &&
           h.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
               std::string::npos;
}

bool isGet(const std::string& m)
{
    return m == "GET" || m == "HEAD";
}

} // namespace

const char* statusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
    }
}

EsclHandler::EsclHandler(ScanService& service, std::string scheme, std::string fallbackHost,
                         std::chrono::milliseconds pageWait)
    : _service(service)
    , _scheme(std::move(scheme))
    , _fallbackHost(std::move(fallbackHost))
    , _pageWait(pageWait)
{
}

std::string EsclHandler::base(const HttpRequest& r) const
{
    return _scheme + "://" + (usableHost(r.host) ? r.host : _fallbackHost);
}

HttpResponse EsclHandler::handle(const HttpRequest& r)
{
    // Checked before the path, because the body of such a request is incomplete and must not reach
    // the settings parser.
    if (r.bodyTooLarge)
        return plain(413, "the request body is too large");
    const std::string& p = r.path;
    // The prefix is six characters with both slashes. The bare path /eSCL fails the comparison and
    // is looked up as a web file named eSCL.
    if (p.compare(0, 6, kBase) != 0) {
        if (!isGet(r.method))
            return notAllowed("GET, HEAD");
        if (p == "/")
            return webFile("index.html");
        // Only names of the built-in table: a URL never reaches the file system.
        if (p.size() > 1 && p[0] == '/')
            return webFile(p.substr(1));
        return plain(404, "not found");
    }
    const std::string rest = p.substr(6);
    if (rest == "ScannerCapabilities")
        return isGet(r.method) ? capabilities(r) : notAllowed("GET, HEAD");
    if (rest == "ScannerStatus")
        return isGet(r.method) ? scannerStatus() : notAllowed("GET, HEAD");
    if (rest == "ScannerIcon") {
        if (!isGet(r.method))
            return notAllowed("GET, HEAD");
        const EmbeddedFile icon = embeddedScannerIcon();
        HttpResponse resp;
        resp.contentType = "image/png";
        // The size is passed because image data may hold zero bytes, at which a plain C string
        // would end.
        resp.body.assign(reinterpret_cast<const char*>(icon.data), icon.size);
        return resp;
    }
    if (rest == "ScanJobs")
        return r.method == "POST" ? createJob(r) : notAllowed("POST");
    const std::string jobs = "ScanJobs/";
    if (rest.compare(0, jobs.size(), jobs) == 0) {
        // For ScanJobs/12ab-34/NextDocument the id becomes 12ab-34 and the tail NextDocument. A
        // path that ends after the id, with or without a slash, leaves the tail empty and means
        // the job itself.
        std::string id = rest.substr(jobs.size());
        const size_t slash = id.find('/');
        std::string tail;
        if (slash != std::string::npos) {
            tail = id.substr(slash + 1);
            id.erase(slash);
        }
        if (!plausibleJobId(id))
            return plain(404, "no such job");
        if (tail.empty())
            return r.method == "DELETE" ? cancelJob(id) : notAllowed("DELETE");
        // GET only: every answer hands out a page.
        if (tail == "NextDocument")
            return r.method == "GET" ? nextDocument(id, r.clientClosed) : notAllowed("GET");
        return plain(404, "not found");
    }
    return plain(404, "not found");
}

HttpResponse EsclHandler::capabilities(const HttpRequest& r)
{
    HttpResponse resp;
    resp.contentType = kXml;
    // One copy of the identity serves both the document and the uuid derived from it, so the two
    // agree.
    const DeviceIdentity id = _service.identity();
    resp.body = capabilitiesXml(id, deviceUuid(id), base(r));
    return resp;
}

HttpResponse EsclHandler::scannerStatus()
{
    HttpResponse resp;
    resp.contentType = kXml;
    resp.body = statusXml(_service.status());
    resp.headers.emplace_back("Cache-Control", "no-cache");
    return resp;
}

HttpResponse EsclHandler::createJob(const HttpRequest& r)
{
    ScanRequest request;
    std::string why;
    switch (parseScanRequest(r.body, request, why)) {
    case RequestVerdict::Invalid:
        serverlog::writef("scan settings refused: %s", why.c_str());
        return plain(400, why);
    case RequestVerdict::Unsupported:
        return plain(409, why);
    case RequestVerdict::Ok:
        break;
    }
    std::string uuid;
    switch (_service.createJob(request, uuid, why)) {
    case ScanService::PostResult::Created: {
        HttpResponse resp;
        resp.status = 201;
        // The URL is built on the name the client itself reached the server by, if usable, so that
        // client can follow it.
        resp.headers.emplace_back("Location", base(r) + "/eSCL/ScanJobs/" + uuid);
        return resp;
    }
    // Busy and no scanner answer 503, so that the client tries again after a second; no paper and
    // a feeder error leave the switch for 409, without Retry-After.
    case ScanService::PostResult::Busy:
    case ScanService::PostResult::NoScanner:
        return retryLater(why);
    case ScanService::PostResult::NoPaper:
    case ScanService::PostResult::FeederError:
        break;
    }
    return plain(409, why);
}

HttpResponse EsclHandler::nextDocument(const std::string& id, const std::function<bool()>& clientClosed)
{
    // May wait up to _pageWait for a page still to come; clientClosed lets the service find out
    // that the client has gone.
    ScanService::Document doc = _service.nextDocument(id, _pageWait, clientClosed);
    if (doc.status == 200) {
        HttpResponse resp;
        resp.contentType = doc.contentType;
        resp.body = std::move(doc.bytes);
        return resp;
    }
    if (doc.status == 503)
        return retryLater(doc.why);
    return plain(doc.status, doc.why);
}

HttpResponse EsclHandler::cancelJob(const std::string& id)
{
    if (!_service.cancelJob(id))
        return plain(404, "no such job");
    return plain(200, "cancelled");
}

HttpResponse EsclHandler::webFile(const std::string& name)
{
    const EmbeddedFile* f = findWebFile(name);
    if (!f)
        return plain(404, "not found");
    HttpResponse resp;
    resp.contentType = contentTypeFor(name);
    resp.body.assign(reinterpret_cast<const char*>(f->data), f->size);
    return resp;
}

} // namespace savrinescl
