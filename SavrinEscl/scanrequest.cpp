/*
 * Reads a client's XML scan settings into a ScanRequest, filling in defaults and fitting values to
 * what the scanner can do. parseScanRequest runs the Expat parser, whose handlers collect element
 * texts by local name in a Reader; only after the parse does readValues interpret them. Nesting is
 * therefore not checked beyond the root's name and the depth. The caller's request is written only
 * when the verdict is Ok; otherwise the error text says why.
 */
#include "scanrequest.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

namespace savrinescl {

namespace {

// The elements read (by local name: clients differ in their prefixes and
// sometimes in their namespaces); their text, the last one winning.
struct Reader {
    // The elements open at the moment, root first; the last one is the element being read.
    std::vector<std::string> path;
    std::string text;
    std::map<std::string, std::string> values;
    // Kept as a list because the option may occur several times, where values would hold only the
    // last.
    std::vector<std::string> adfOptions;
    std::string root;
    // Set by a handler that stops the parser, so this reason can be told apart from a plain syntax
    // error.
    bool refused = false;
    XML_Parser parser = nullptr;
};

std::string localName(const XML_Char* name)
{
    // Names come as "namespace-uri localname" (the parser's separator is a
    // space); without a namespace only the local name.
    std::string n = name;
    const size_t space = n.rfind(' ');
    if (space != std::string::npos)
        n.erase(0, space + 1);
    // A prefix still in the name is cut too: "a:Width" becomes "Width".
    const size_t colon = n.rfind(':');
    if (colon != std::string::npos)
        n.erase(0, colon + 1);
    return n;
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**)
{
    auto* r = static_cast<Reader*>(data);
    // Sixteen elements are already open, so a seventeenth level stops the parse.
    if (r->path.size() >= 16) {
        r->refused = true;
        XML_StopParser(r->parser, XML_FALSE);
        return;
    }
    r->path.push_back(localName(name));
    if (r->path.size() == 1)
        r->root = r->path.back();
    // Cleared at each start and end tag, so a parent's value is only the text after its last
    // child.
    r->text.clear();
}

void XMLCALL onEnd(void* data, const XML_Char*)
{
    auto* r = static_cast<Reader*>(data);
    if (r->path.empty())
        return;
    const std::string& name = r->path.back();
    std::string value = r->text;
    const size_t b = value.find_first_not_of(" \t\r\n");
    // For "  300" and a newline, b is 2 and the last kept character is at 4, so three characters
    // are taken. Text of blanks alone becomes empty.
    value = b == std::string::npos ? "" : value.substr(b, value.find_last_not_of(" \t\r\n") - b + 1);
    if (name == "AdfOption")
        r->adfOptions.push_back(value);
    else
        r->values[name] = value;
    r->path.pop_back();
    r->text.clear();
}

void XMLCALL onText(void* data, const XML_Char* s, int len)
{
    auto* r = static_cast<Reader*>(data);
    // Expat may deliver one text in several pieces, hence the append. A piece that would take the
    // total past 1024 bytes is left out whole.
    if (r->text.size() + size_t(len) <= 1024)
        r->text.append(s, size_t(len));
}

// No document type, no entities: a scan settings body never needs them.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* r = static_cast<Reader*>(data);
    r->refused = true;
    XML_StopParser(r->parser, XML_FALSE);
}

void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                      const XML_Char*, const XML_Char*)
{
    onDoctype(data, nullptr, nullptr, nullptr, 0);
}

bool parseInt(const std::string& text, long& out)
{
    // Nine characters make at most 999999999, which fits even a 32-bit long.
    if (text.empty() || text.size() > 9)
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character that is no digit, so "300dpi" leaves end at the d and is
    // refused.
    if (*end || errno)
        return false;
    out = v;
    return true;
}

bool parseBool(const std::string& text, bool& out)
{
    if (text == "true" || text == "1")
        out = true;
    else if (text == "false" || text == "0")
        out = false;
    else
        return false;
    return true;
}

int nearestResolution(long dpi)
{
    static const int supported[] = {200, 300, 600};
    int best = supported[0];
    // A tie keeps the lower resolution, because the comparison is strict: 250 gives 200 and 450
    // gives 300. Anything above 600 gives 600.
    for (int s : supported)
        if (std::labs(dpi - s) < std::labs(dpi - best))
            best = s;
    return best;
}

RequestVerdict invalid(std::string& error, const std::string& why)
{
    error = why;
    return RequestVerdict::Invalid;
}

RequestVerdict readValues(const Reader& r, ScanRequest& out, std::string& error)
{
    auto value = [&](const char* name) -> const std::string* {
        const auto it = r.values.find(name);
        return it == r.values.end() ? nullptr : &it->second;
    };
    if (const std::string* source = value("InputSource")) {
        // The comma sets the error text first and then returns the verdict. A request that names
        // no source is accepted.
        if (*source != "Feeder")
            return error = "this scanner has only a document feeder, not a " + *source, RequestVerdict::Unsupported;
    }
    if (const std::string* intent = value("Intent")) {
        static const char* intents[] = {"Document", "TextAndGraphic", "Photo", "Preview", "Object", "BusinessCard"};
        if (std::none_of(std::begin(intents), std::end(intents), [&](const char* i) { return *intent == i; }))
            return invalid(error, "unknown intent: " + *intent);
        out.intent = *intent;
    }
    // The intent only picks the default; a ColorMode in the request replaces it.
    std::string mode = out.intent == "Photo" ? "RGB24" : "Grayscale8";
    if (const std::string* m = value("ColorMode"))
        mode = *m;
    // Modes with 16 bits a channel are accepted but recorded as their 8-bit counterparts.
    if (mode == "BlackAndWhite1")
        out.settings.imageType = 0;
    else if (mode == "Grayscale8" || mode == "Grayscale16")
        out.settings.imageType = 1, mode = "Grayscale8";
    else if (mode == "RGB24" || mode == "RGB48")
        out.settings.imageType = 2, mode = "RGB24";
    else
        return invalid(error, "unknown colour mode: " + mode);
    out.colorMode = mode;

    long x = 300;
    // Zero lets X decide when Y is missing. With both given the larger counts: 200 by 600 scans at
    // 600. Y alone is compared with the default of 300, so 200 still gives 300.
    long y = 0;
    if (const std::string* xr = value("XResolution"))
        if (!parseInt(*xr, x) || x <= 0)
            return invalid(error, "not a resolution: " + *xr);
    if (const std::string* yr = value("YResolution"))
        if (!parseInt(*yr, y) || y <= 0)
            return invalid(error, "not a resolution: " + *yr);
    out.settings.dpi = nearestResolution(std::max(x, y));

    std::string format = "image/jpeg";
    if (const std::string* f = value("DocumentFormat"))
        format = *f;
    // Read second, so it wins when both elements are present.
    if (const std::string* f = value("DocumentFormatExt"))
        format = *f;
    if (format == "image/jpeg")
        out.format = DocFormat::Jpeg;
    else if (format == "image/png")
        out.format = DocFormat::Png;
    else if (format == "application/pdf")
        out.format = DocFormat::Pdf;
    else
        return invalid(error, "unsupported document format: " + format);

    bool duplex = false;
    if (const std::string* d = value("Duplex"))
        if (!parseBool(*d, duplex))
            return invalid(error, "Duplex must be true or false: " + *d);
    // An option can only switch duplex on; it does so even when the Duplex element says false.
    for (const std::string& o : r.adfOptions)
        if (o == "Duplex")
            duplex = true;
    out.settings.scanSide = duplex ? 0 : 1;

    if (const std::string* c = value("ConcatIfPossible")) {
        bool concat = false;
        if (!parseBool(*c, concat))
            return invalid(error, "ConcatIfPossible must be true or false: " + *c);
        // Joining pages makes sense only for PDF; for image formats the wish is dropped without an
        // error.
        out.concatenate = concat && out.format == DocFormat::Pdf;
    }
    // A fixed threshold for black-and-white pages; the scanner takes 1 to 254.
    if (const std::string* t = value("Threshold")) {
        long th = 0;
        if (!parseInt(*t, th))
            return invalid(error, "not a threshold: " + *t);
        // Out-of-range numbers are moved to the nearest limit instead of being refused: 0 becomes
        // 1 and 300 becomes 254.
        out.settings.threshold = int(std::min(254L, std::max(1L, th)));
    }
    // A region is the client's idea of the sheet: the scanner always scans
    // the whole sheet it is fed, so any region is taken, only nonsense refused.
    for (const char* name : {"Width", "Height", "XOffset", "YOffset"})
        if (const std::string* v = value(name)) {
            long n = 0;
            if (!parseInt(*v, n) || n < 0)
                return invalid(error, std::string("not a region ") + name + ": " + *v);
        }
    return RequestVerdict::Ok;
}

} // namespace

const char* mimeType(DocFormat format)
{
    switch (format) {
    case DocFormat::Png:
        return "image/png";
    case DocFormat::Pdf:
        return "application/pdf";
    case DocFormat::Jpeg:
        break;
    }
    return "image/jpeg";
}

RequestVerdict parseScanRequest(const std::string& body, ScanRequest& out, std::string& error)
{
    if (body.size() > kMaxScanSettingsBytes)
        return invalid(error, "the scan settings are too long");
    Reader reader;
    // The space given here is the separator that localName searches for.
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    if (!parser)
        return invalid(error, "out of memory");
    reader.parser = parser;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetStartDoctypeDeclHandler(parser, onDoctype);
    XML_SetEntityDeclHandler(parser, onEntity);
    // The whole body goes in as the final piece, so a document that breaks off early is an error.
    const bool parsed = XML_Parse(parser, body.data(), int(body.size()), XML_TRUE) == XML_STATUS_OK;
    // The error code has to be read before the parser is freed.
    const std::string why = parsed ? "" : XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    // Tested before the parse result, since a handler that stops the parser makes the parse fail
    // too and its message would hide the real reason.
    if (reader.refused)
        return invalid(error, "the scan settings hold a document type or nesting they do not need");
    if (!parsed)
        return invalid(error, "the scan settings are not XML: " + why);
    if (reader.root != "ScanSettings")
        return invalid(error, "not scan settings: " + reader.root);
    ScanRequest request;
    const RequestVerdict verdict = readValues(reader, request, error);
    if (verdict == RequestVerdict::Ok)
        out = request;
    return verdict;
}

} // namespace savrinescl
