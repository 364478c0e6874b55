// The server's parts that need no scanner: scan settings, networks, options,
// the XML it answers with, the uuid, the DNS-SD record and the routing.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QXmlStreamReader>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include "deviceidentity.h"
#include "dnssd.h"
#include "esclhandler.h"
#include "esclxml.h"
#include "netallow.h"
#include "pageencoder.h"
#include "scanrequest.h"
#include "scanservice.h"
#include "serveroptions.h"
#include "webcontent.h"

using namespace savrinescl;

namespace {

// `inner` goes in as it is, so a case can pass elements, blanks or deep nesting. The text before
// it is longer than 120 characters, which the "truncated" case relies on: its cut falls inside the
// root's start tag.
std::string settings(const std::string& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
           "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:Version>2.63</pwg:Version>" +
           inner + "</scan:ScanSettings>";
}

// nested(2) gives "<a><a></a></a>" and nested(0) gives "". The result is well formed at any depth,
// so a refusal can only be about the depth.
std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

// The local names of every element of a document, and whether it is well formed.
std::set<std::string> elementNames(const std::string& xml, bool& wellFormed)
{
    // The names keep their prefix as written, such as "scan:Adf". Being a set, it tells nothing
    // about order or number. At an error the reader stops, so the names found up to there are
    // returned with `wellFormed` false.
    std::set<std::string> names;
    QXmlStreamReader r(QByteArray::fromStdString(xml));
    while (!r.atEnd())
        if (r.readNext() == QXmlStreamReader::StartElement)
            names.insert(r.qualifiedName().toString().toStdString());
    wellFormed = !r.hasError();
    return names;
}

} // namespace

// ------------------------------------------------------------ scan settings

struct RequestCase {
    // One body and what parseScanRequest must make of it. The fields after `verdict` count only
    // when it is Ok; for a refused body they are mere fillers.
    const char* name;
    std::string body;
    RequestVerdict verdict;
    // As the cases use them, `imageType` is 0 for black and white, 1 for grey and 2 for colour;
    // `scanSide` is 0 for duplex and 1 when duplex isn't asked for.
    int dpi, imageType, scanSide;
    DocFormat format;
    bool concat;
};

// Draws the line between values that are adjusted and values that are refused. A number the
// scanner lacks is moved to one it has, while unknown words, bad numbers and broken XML are
// Invalid. Unsupported is kept for a request that is understood but can't be met, here the platen.
TEST(ScanRequest, ValuesTakenNearestOrRefused)
{
    const std::string feeder = "<pwg:InputSource>Feeder</pwg:InputSource>";
    // An empty ScanSettings gives the defaults: 300 dpi, grey, one side, JPEG. 250 dpi lies as far
    // from 200 as from 300 and goes to the lower, 200; 1200 goes to the largest, 600.
    // Concatenation asked for with JPEG is dropped without an error. Nesting 8 deep passes and 40
    // deep doesn't, and bodies that use entities are refused, even where the text they expand to
    // is short.
    const RequestCase cases[] = {
        {"defaults", settings(""), RequestVerdict::Ok, 300, 1, 1, DocFormat::Jpeg, false},
        {"duplex colour png",
         settings(feeder + "<scan:ColorMode>RGB24</scan:ColorMode><scan:XResolution>300</scan:XResolution>"
                           "<scan:YResolution>300</scan:YResolution><pwg:DocumentFormat>image/png</pwg:DocumentFormat>"
                           "<scan:Duplex>true</scan:Duplex>"),
         RequestVerdict::Ok, 300, 2, 0, DocFormat::Png, false},
        {"AdfOption duplex, bw", settings("<scan:AdfOption>Duplex</scan:AdfOption><scan:ColorMode>BlackAndWhite1</scan:ColorMode>"),
         RequestVerdict::Ok, 300, 0, 0, DocFormat::Jpeg, false},
        {"nearest resolution", settings("<scan:XResolution>250</scan:XResolution><scan:YResolution>250</scan:YResolution>"),
         RequestVerdict::Ok, 200, 1, 1, DocFormat::Jpeg, false},
        {"resolution above the largest", settings("<scan:XResolution>1200</scan:XResolution>"), RequestVerdict::Ok, 600, 1,
         1, DocFormat::Jpeg, false},
        {"16-bit grey is grey", settings("<scan:ColorMode>Grayscale16</scan:ColorMode>"), RequestVerdict::Ok, 300, 1, 1,
         DocFormat::Jpeg, false},
        {"photo intent is colour", settings("<scan:Intent>Photo</scan:Intent>"), RequestVerdict::Ok, 300, 2, 1,
         DocFormat::Jpeg, false},
        {"format ext wins", settings("<pwg:DocumentFormat>application/octet-stream</pwg:DocumentFormat>"
                                     "<scan:DocumentFormatExt>application/pdf</scan:DocumentFormatExt>"
                                     "<scan:ConcatIfPossible>true</scan:ConcatIfPossible>"),
         RequestVerdict::Ok, 300, 1, 1, DocFormat::Pdf, true},
        {"concat only for pdf", settings("<scan:ConcatIfPossible>true</scan:ConcatIfPossible>"), RequestVerdict::Ok, 300,
         1, 1, DocFormat::Jpeg, false},
        {"region larger than the sheet",
         settings("<pwg:ScanRegions><pwg:ScanRegion><pwg:Height>9000</pwg:Height><pwg:Width>9000</pwg:Width>"
                  "<pwg:XOffset>0</pwg:XOffset><pwg:YOffset>0</pwg:YOffset></pwg:ScanRegion></pwg:ScanRegions>"),
         RequestVerdict::Ok, 300, 1, 1, DocFormat::Jpeg, false},
        {"platen", settings("<pwg:InputSource>Platen</pwg:InputSource>"), RequestVerdict::Unsupported, 0, 0, 0,
         DocFormat::Jpeg, false},
        {"unknown colour mode", settings("<scan:ColorMode>CMYK32</scan:ColorMode>"), RequestVerdict::Invalid, 0, 0, 0,
         DocFormat::Jpeg, false},
        {"unknown format", settings("<pwg:DocumentFormat>image/tiff</pwg:DocumentFormat>"), RequestVerdict::Invalid, 0,
         0, 0, DocFormat::Jpeg, false},
        {"resolution not a number", settings("<scan:XResolution>3e2</scan:XResolution>"), RequestVerdict::Invalid, 0, 0,
         0, DocFormat::Jpeg, false},
        {"negative resolution", settings("<scan:XResolution>-300</scan:XResolution>"), RequestVerdict::Invalid, 0, 0, 0,
         DocFormat::Jpeg, false},
        {"huge resolution", settings("<scan:XResolution>99999999999999</scan:XResolution>"), RequestVerdict::Invalid, 0,
         0, 0, DocFormat::Jpeg, false},
        {"duplex not a boolean", settings("<scan:Duplex>maybe</scan:Duplex>"), RequestVerdict::Invalid, 0, 0, 0,
         DocFormat::Jpeg, false},
        {"unknown intent", settings("<scan:Intent>Poetry</scan:Intent>"), RequestVerdict::Invalid, 0, 0, 0,
         DocFormat::Jpeg, false},
        {"negative region", settings("<pwg:Width>-5</pwg:Width>"), RequestVerdict::Invalid, 0, 0, 0, DocFormat::Jpeg,
         false},
        {"other document", "<scan:ScanJob xmlns:scan=\"x\"/>", RequestVerdict::Invalid, 0, 0, 0, DocFormat::Jpeg, false},
        {"not xml", "ColorMode=RGB24", RequestVerdict::Invalid, 0, 0, 0, DocFormat::Jpeg, false},
        {"empty", "", RequestVerdict::Invalid, 0, 0, 0, DocFormat::Jpeg, false},
        {"truncated", settings("").substr(0, 120), RequestVerdict::Invalid, 0, 0, 0, DocFormat::Jpeg, false},
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
         "<ScanSettings><ColorMode>&b;</ColorMode></ScanSettings>",
         RequestVerdict::Invalid, 0, 0, 0, DocFormat::Jpeg, false},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><ScanSettings>&x;</ScanSettings>",
         RequestVerdict::Invalid, 0, 0, 0, DocFormat::Jpeg, false},
        {"too deep", settings(nested(40)), RequestVerdict::Invalid, 0, 0, 0, DocFormat::Jpeg, false},
        {"nesting of a real body", settings(nested(8)), RequestVerdict::Ok, 300, 1, 1, DocFormat::Jpeg, false},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh request for each case, so that no value of the case before can pass for a result
        // of this one.
        ScanRequest r;
        std::string error;
        const RequestVerdict v = parseScanRequest(c.body, r, error);
        // Compared as int so that a failure prints plain numbers; `error` then gives the parser's
        // own reason.
        EXPECT_EQ(int(v), int(c.verdict)) << error;
        // A refusal must come with a message. The settings aren't looked at, as nothing is
        // promised about them after a refusal.
        if (v != RequestVerdict::Ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(r.settings.dpi, c.dpi);
        EXPECT_EQ(r.settings.imageType, c.imageType);
        EXPECT_EQ(r.settings.scanSide, c.scanSide);
        EXPECT_EQ(int(r.format), int(c.format));
        EXPECT_EQ(r.concatenate, c.concat);
    }
}

TEST(ScanRequest, ThresholdClampedAndLongBodyRefused)
{
    ScanRequest r;
    std::string error;
    // The threshold is clamped to 1..254 and not refused: 300 becomes 254 and 0 becomes 1. A
    // resolution that is negative or huge, by contrast, makes the whole request Invalid.
    ASSERT_EQ(parseScanRequest(settings("<scan:Threshold>300</scan:Threshold>"), r, error), RequestVerdict::Ok);
    EXPECT_EQ(r.settings.threshold, 254);
    ASSERT_EQ(parseScanRequest(settings("<scan:Threshold>0</scan:Threshold>"), r, error), RequestVerdict::Ok);
    EXPECT_EQ(r.settings.threshold, 1);
    // The padding alone has the full permitted length, so the wrapper takes the body over it.
    // Blanks between elements are fine in XML, which leaves the length as the only reason to
    // refuse.
    const std::string padding(kMaxScanSettingsBytes, ' ');
    EXPECT_EQ(parseScanRequest(settings(padding), r, error), RequestVerdict::Invalid);
}

// ------------------------------------------------------------ networks

TEST(NetAllow, ClientsInsideTheNetworksOnly)
{
    NetAllow allow;
    for (const char* n : {"192.168.1.0/24", "10.0.0.7", "fd00::/8"}) {
        Network net;
        ASSERT_TRUE(parseNetwork(n, net)) << n;
        allow.add(net);
    }
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"192.168.1.1", true},   {"192.168.1.255", true}, {"192.168.2.1", false}, {"10.0.0.7", true},
        {"10.0.0.8", false},     {"fd12::1", true},       {"fe80::1", false},     {"::ffff:192.168.1.9", true},
        {"::ffff:192.168.3.9", false}, {"127.0.0.1", false},
    };
    for (const auto& c : cases) {
        sockaddr_storage ss{};
        // A colon occurs only in the IPv6 texts, so it decides the family. `ss` starts out all
        // zero, so the fields not set here, port and scope among them, have a defined value.
        if (std::string(c.address).find(':') == std::string::npos) {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, c.address, &a->sin_addr);
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, c.address, &a->sin6_addr);
        }
        EXPECT_EQ(allow.allows(reinterpret_cast<sockaddr*>(&ss)), c.allowed) << c.address;
    }
    // With no network added everyone is let in, even with a null address, so a server that is
    // given no list serves all clients.
    EXPECT_TRUE(NetAllow().allows(nullptr)) << "no list: everyone";
    // Prefix lengths above 32 or 128, an empty one, trailing characters, a host name and an
    // address of three parts must all fail. A lenient reading would open a network other than the
    // one written.
    for (const char* bad : {"", "192.168.1.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x", "host.example", "1.2.3"}) {
        Network n;
        EXPECT_FALSE(parseNetwork(bad, n)) << bad;
    }
}

// ------------------------------------------------------------ options

TEST(ServerOptions, ListenAddresses)
{
    // A port alone or "*" gives an empty host. An IPv6 address needs its brackets, since in
    // "::1:8080" the port can't be told from the address. Names aren't resolved, so "localhost" is
    // refused, and 70000 is over the largest port, 65535.
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080}, {"*:9000", true, "", 9000},   {"[::1]:8080", true, "::1", 8080},
        {"8081", true, "", 8081},                    {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"127.0.0.1:70000", false, "", 0},           {"localhost:8080", false, "", 0}, {"[::1]8080", false, "", 0},
        {"::1:8080", false, "", 0},                  {"", false, "", 0},
    };
    for (const auto& c : cases) {
        ListenAddress a;
        EXPECT_EQ(parseListen(c.text, a), c.ok) << c.text;
        // Host and port are compared only after success; for a refused text the table's values
        // mean nothing.
        if (c.ok) {
            EXPECT_EQ(a.host, c.host) << c.text;
            EXPECT_EQ(a.port, c.port) << c.text;
        }
    }
}

TEST(ServerOptions, CommandLineOverridesTheFile)
{
    const std::string path = ::testing::TempDir() + "escl-options.conf";
    {
        std::ofstream f(path);
        // `listen` appears twice and both must be kept, so the key adds to a list. The name has
        // blanks inside and a comment behind it: the blanks inside stay, while the comment and the
        // blank before it go.
        f << "# a comment\nlisten = *:9000\nlisten = [::]:9000\nname = Office scanner # trailing\n"
             "allow = 192.168.0.0/16\nidle-timeout = 5\ngrace-period = 7.5\ndnssd = no\n";
    }
    {
        ServerOptions o;
        std::string error;
        const char* argv[] = {"savrin-escl", "--config", path.c_str()};
        ASSERT_EQ(parseCommandLine(3, argv, o, error), ParseResult::Run) << error;
        ASSERT_EQ(o.listen.size(), 2u);
        EXPECT_EQ(o.name, "Office scanner");
        EXPECT_EQ(o.allowText.size(), 1u);
        EXPECT_DOUBLE_EQ(o.idleTimeoutSeconds, 5);
        EXPECT_DOUBLE_EQ(o.graceSeconds, 7.5);
        EXPECT_FALSE(o.dnssd);
    }
    {
        ServerOptions o;
        std::string error;
        // --listen stands before --config on purpose: the command line must win wherever the file
        // is named. Had the lists been joined there would be 3 addresses, and had the file won
        // there would be 2.
        const char* argv[] = {"savrin-escl", "--listen", "127.0.0.1:1234", "--config", path.c_str(), "--name", "Desk"};
        ASSERT_EQ(parseCommandLine(7, argv, o, error), ParseResult::Run) << error;
        ASSERT_EQ(o.listen.size(), 1u) << "a list given on the command line replaces the file's";
        EXPECT_EQ(o.listen[0].port, 1234);
        EXPECT_EQ(o.name, "Desk");
    }
    std::remove(path.c_str());
}

TEST(ServerOptions, Errors)
{
    const std::string bad = ::testing::TempDir() + "escl-bad.conf";
    {
        std::ofstream f(bad);
        // The first line is valid and the second isn't, so the ":2:" expected in the message shows
        // that it names the right line.
        f << "listen = 127.0.0.1:8080\nfrobnicate = 3\n";
    }
    // Used in two ways: named with --config, a missing file is an error, but as the default in
    // `o.configFile` it is passed over. The same path in both shows that only the way it was given
    // makes the difference.
    const std::string missing = ::testing::TempDir() + "escl-no-such.conf";
    const struct {
        std::vector<std::string> args;
        ParseResult result;
        const char* inError;
    } cases[] = {
        {{"--config", missing}, ParseResult::Error, "cannot read"},
        {{"--config", bad}, ParseResult::Error, ":2: unknown setting"},
        {{"--listen", "nowhere"}, ParseResult::Error, "ADDRESS:PORT"},
        {{"--allow", "10.0.0.0/40"}, ParseResult::Error, "network"},
        {{"--idle-timeout", "-1"}, ParseResult::Error, "idle-timeout"},
        {{"--tls-cert", "/x.pem"}, ParseResult::Error, "both"},
        {{"--bogus"}, ParseResult::Error, "unknown option"},
        {{"--name"}, ParseResult::Error, "needs a value"},
        {{"--help"}, ParseResult::Help, ""},
    };
    for (const auto& c : cases) {
        // argv holds pointers into the strings of `c.args`. They stay valid because `c` is a
        // reference into `cases`, which outlives the loop; a copy made inside the loop would leave
        // them dangling.
        std::vector<const char*> argv = {"savrin-escl"};
        for (const std::string& a : c.args)
            argv.push_back(a.c_str());
        ServerOptions o;
        o.configFile = missing; // a missing default file is fine
        std::string error;
        EXPECT_EQ(parseCommandLine(int(argv.size()), argv.data(), o, error), c.result) << c.args[0];
        // Searching for "" succeeds at position 0 in whatever text there is, so the --help case
        // passes here without saying anything about the message.
        EXPECT_NE(error.find(c.inError), std::string::npos) << error;
    }
    std::remove(bad.c_str());
}

// ------------------------------------------------------------ what is sent

TEST(EsclXml, CapabilitiesNameTheFeederAndItsModes)
{
    DeviceIdentity id;
    // The markup characters in the name are there to be escaped. Put in raw they would break the
    // document, and the well-formedness check below would stop the test.
    id.makeAndModel = "Savrin <S600> & Duplex";
    const std::string xml = capabilitiesXml(id, deviceUuid(id), "http://127.0.0.1:8080");
    bool ok = false;
    const std::set<std::string> names = elementNames(xml, ok);
    ASSERT_TRUE(ok) << xml;
    for (const char* n : {"scan:ScannerCapabilities", "pwg:Version", "pwg:MakeAndModel", "scan:UUID", "scan:AdminURI",
                          "scan:IconURI", "scan:Adf", "scan:AdfSimplexInputCaps", "scan:AdfDuplexInputCaps",
                          "scan:ColorMode", "pwg:DocumentFormat", "scan:DocumentFormatExt", "scan:DiscreteResolution",
                          "scan:XResolution", "scan:Intent", "scan:AdfOptions", "scan:MaxWidth", "scan:MaxHeight"})
        EXPECT_TRUE(names.count(n)) << n;
    // The feeder is the only source offered, in step with parseScanRequest, which answers a platen
    // request with Unsupported.
    EXPECT_EQ(names.count("scan:Platen"), 0u);
    // The angle brackets tie each value to the whole text of an element, so ">200<" can't be found
    // inside a longer number.
    for (const char* v : {">BlackAndWhite1<", ">Grayscale8<", ">RGB24<", ">200<", ">300<", ">600<", ">image/jpeg<",
                          ">image/png<", ">application/pdf<", ">Document<", ">TextAndGraphic<", ">Photo<",
                          ">2550<", ">3508<", ">Duplex<"})
        EXPECT_NE(xml.find(v), std::string::npos) << v;
    EXPECT_NE(xml.find("Savrin &lt;S600&gt; &amp; Duplex"), std::string::npos);
}

TEST(EsclXml, StatusListsJobs)
{
    ScanService::Status st;
    st.state = "Processing";
    st.adfState = "ScannerAdfLoaded";
    st.jobs.push_back({"0123-abcd", 4, 3, 1, "Processing", "JobScanning"});
    const std::string xml = statusXml(st);
    bool ok = false;
    const std::set<std::string> names = elementNames(xml, ok);
    ASSERT_TRUE(ok);
    for (const char* n : {"scan:ScannerStatus", "pwg:State", "scan:AdfState", "scan:Jobs", "scan:JobInfo", "pwg:JobUri",
                          "pwg:JobUuid", "scan:Age", "pwg:ImagesCompleted", "pwg:ImagesToTransfer", "pwg:JobState",
                          "pwg:JobStateReason"})
        EXPECT_TRUE(names.count(n)) << n;
    // The status holds only the job's id; the path in front of it is added by statusXml and must
    // be the one the routing answers to.
    EXPECT_NE(xml.find("<pwg:JobUri>/eSCL/ScanJobs/0123-abcd</pwg:JobUri>"), std::string::npos);
    // XML 1.0 doesn't allow the character 0x01 even when escaped, so it is dropped, while "<"
    // becomes "&lt;". Of the four characters a, 0x01, < and b, three are left in the expected
    // text.
    EXPECT_EQ(xmlText(std::string("a\x01<b", 4)), "a&lt;b");
}

TEST(DeviceIdentity, UuidStableAndOwnPerScanner)
{
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    DeviceIdentity a;
    a.vid = 0xF055;
    a.pid = 0x5CA1;
    a.serialNumber = "SIM0000001";
    a.usbPath = "1-4.2";
    // Plugged into another port, the scanner must keep its uuid, so that clients know it again;
    // another serial number must give another uuid. Without a serial number the result must still
    // differ from that of the scanner which has one.
    DeviceIdentity replugged = a;
    replugged.usbPath = "2-1";
    DeviceIdentity other = a;
    other.serialNumber = "SIM0000002";
    DeviceIdentity noSerial = a;
    noSerial.serialNumber.clear();
    EXPECT_TRUE(std::regex_match(deviceUuid(a), form)) << deviceUuid(a);
    EXPECT_EQ(deviceUuid(a), deviceUuid(replugged)) << "the serial number decides, not the port";
    EXPECT_NE(deviceUuid(a), deviceUuid(other));
    EXPECT_NE(deviceUuid(noSerial), deviceUuid(a));
    EXPECT_TRUE(std::regex_match(randomUuid(), form));
    // Two calls in a row must differ, unlike deviceUuid, which gives the same answer for the same
    // device each time.
    EXPECT_NE(randomUuid(), randomUuid());
}

TEST(Dnssd, TxtRecordForClients)
{
    Announcement a;
    a.name = "Savrin S600 Duplex";
    a.port = 8080;
    a.uuid = "be8a055f-6854-8696-aae0-02060a8fc0f3";
    const std::vector<std::string> txt = txtRecord(a, "scanhost.local");
    // Put into a set because the entries are looked up by their whole text and their order in the
    // record isn't tested.
    const std::set<std::string> entries(txt.begin(), txt.end());
    for (const char* e : {"txtvers=1", "rs=eSCL", "ty=Savrin S600 Duplex", "pdl=image/jpeg,image/png,application/pdf",
                          "cs=color,grayscale,binary", "is=adf", "duplex=T",
                          "uuid=be8a055f-6854-8696-aae0-02060a8fc0f3",
                          "representation=http://scanhost.local:8080/eSCL/ScannerIcon",
                          "adminurl=http://scanhost.local:8080/"})
        EXPECT_TRUE(entries.count(e)) << e;
    // Only the "vers=2." part is fixed, so the minor version can change without breaking this
    // test.
    EXPECT_TRUE(std::any_of(txt.begin(), txt.end(), [](const std::string& s) { return s.rfind("vers=2.", 0) == 0; }));
}

// ------------------------------------------------------------ routing

// A service never started: no scanner; every answer comes at once.
class Routing : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(encoder.open(error)) << error; }
    // Calls the handler directly, with no socket and no HTTP server in between. The host is fixed,
    // so a test that needs another one builds its own HttpRequest. `tooLarge` stands in for the
    // flag that reports a body over the bound.
    HttpResponse call(const std::string& method, const std::string& path, const std::string& body = "",
                      bool tooLarge = false)
    {
        HttpRequest r;
        r.method = method;
        r.path = path;
        r.host = "scanner.local:8080";
        r.body = body;
        r.bodyTooLarge = tooLarge;
        return handler.handle(r);
    }

    std::string error;
    // The order of the declarations matters: the service is built on the encoder and the handler
    // on the service, so each must be constructed after, and destroyed before, the one it refers
    // to.
    PageEncoder encoder;
    ScanService service{ScanService::Config(), encoder};
    EsclHandler handler{service, "http", "127.0.0.1:8080"};
};

TEST_F(Routing, StatusCodesByResourceAndMethod)
{
    // A known resource asked with the wrong method gives 405 and an unknown path 404. A job's path
    // counts as known even if there is no such job: GET on the job itself is 405, while DELETE
    // gets as far as the look-up and gives 404. HEAD is fine for the capabilities but not for
    // NextDocument, and paths with ".." match nothing.
    const struct {
        const char* method;
        std::string path;
        int status;
    } cases[] = {
        {"GET", "/eSCL/ScannerCapabilities", 200},
        {"HEAD", "/eSCL/ScannerCapabilities", 200},
        {"GET", "/eSCL/ScannerStatus", 200},
        {"GET", "/eSCL/ScannerIcon", 200},
        {"POST", "/eSCL/ScannerStatus", 405},
        {"GET", "/eSCL/ScanJobs", 405},
        {"POST", "/eSCL/ScanJobs", 503}, // valid settings, no scanner
        {"GET", "/eSCL/ScanJobs/0123-abcd/NextDocument", 404},
        {"HEAD", "/eSCL/ScanJobs/0123-abcd/NextDocument", 405},
        {"DELETE", "/eSCL/ScanJobs/0123-abcd", 404},
        {"GET", "/eSCL/ScanJobs/0123-abcd", 405},
        {"GET", "/eSCL/ScanJobs/../../etc/passwd", 404},
        {"GET", "/eSCL/ScanJobs/0123/../NextDocument", 404},
        {"GET", "/eSCL/ScanJobs/" + std::string(200, 'a') + "/NextDocument", 404},
        {"GET", "/eSCL/Nothing", 404},
        {"GET", "/../etc/passwd", 404},
        {"GET", "/etc/passwd", 404},
        {"GET", "/no-such-file.js", 404},
        {"PUT", "/", 405},
        {"BREW", "/eSCL/ScannerStatus", 405},
        {"GET", "", 404},
    };
    for (const auto& c : cases) {
        // Each POST carries valid settings, so its status comes from the route or the lack of a
        // scanner and not from a bad body.
        const std::string body =
            std::string(c.method) == "POST" ? settings("<scan:ColorMode>RGB24</scan:ColorMode>") : "";
        EXPECT_EQ(call(c.method, c.path, body).status, c.status) << c.method << " " << c.path;
    }
    // The body is judged before the scanner: these get 400 and 409 although no scanner is there,
    // while valid settings get 503. The 413 comes from the flag alone, as the body passed with it
    // is empty.
    EXPECT_EQ(call("POST", "/eSCL/ScanJobs", "<oops").status, 400);
    EXPECT_EQ(call("POST", "/eSCL/ScanJobs", settings("<pwg:InputSource>Camera</pwg:InputSource>")).status, 409);
    EXPECT_EQ(call("POST", "/eSCL/ScanJobs", "", true).status, 413);
    const HttpResponse busy = call("POST", "/eSCL/ScanJobs", settings(""));
    ASSERT_EQ(busy.status, 503);
    // Looks at the first header only, so a header put in front of Retry-After would fail this
    // check.
    EXPECT_EQ(busy.headers.at(0).first, "Retry-After");
}

TEST_F(Routing, StatusWithoutScannerIsStopped)
{
    const HttpResponse r = call("GET", "/eSCL/ScannerStatus");
    EXPECT_EQ(r.contentType, "text/xml");
    EXPECT_NE(r.body.find("<pwg:State>Stopped</pwg:State>"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("AdfState"), std::string::npos) << "no sensors without a scanner";
}

TEST_F(Routing, PageFilesFromMemoryAndIcon)
{
    const HttpResponse icon = call("GET", "/eSCL/ScannerIcon");
    EXPECT_EQ(icon.contentType, "image/png");
    // A PNG file begins with one byte that isn't text, followed by the letters "PNG", hence the
    // offset of 1.
    EXPECT_EQ(icon.body.substr(1, 3), "PNG");
    // The page's files are those built in (the folder may still be empty).
    const HttpResponse root = call("GET", "/");
    // Both outcomes are right: with an index.html built in, "/" must serve it as HTML, and without
    // one it must be 404.
    if (findWebFile("index.html")) {
        EXPECT_EQ(root.status, 200);
        EXPECT_EQ(root.contentType, "text/html; charset=utf-8");
    } else {
        EXPECT_EQ(root.status, 404);
    }
    // The table ends with an entry whose name is null. Each file must be reachable under its own
    // name with its full size, so one holding zero bytes isn't cut short.
    for (const EmbeddedFile* f = embeddedWebFiles(); f->name; ++f) {
        const HttpResponse r = call("GET", std::string("/") + f->name);
        EXPECT_EQ(r.status, 200) << f->name;
        EXPECT_EQ(r.body.size(), f->size) << f->name;
    }
    // The type follows from the file name's ending alone, and a name without a known ending falls
    // back to the generic binary type.
    EXPECT_STREQ(contentTypeFor("app.js"), "text/javascript; charset=utf-8");
    EXPECT_STREQ(contentTypeFor("style.css"), "text/css; charset=utf-8");
    EXPECT_STREQ(contentTypeFor("logo.svg"), "image/svg+xml");
    EXPECT_STREQ(contentTypeFor("blob"), "application/octet-stream");
}

TEST_F(Routing, CapabilitiesUseTheClientsHostOnlyWhenSafe)
{
    EXPECT_NE(call("GET", "/eSCL/ScannerCapabilities").body.find("http://scanner.local:8080/eSCL/ScannerIcon"),
              std::string::npos);
    // Built by hand because call() always sends the same well-formed host.
    HttpRequest r;
    r.method = "GET";
    r.path = "/eSCL/ScannerCapabilities";
    r.host = "evil\"><x>";
    const HttpResponse resp = handler.handle(r);
    // The host a client sends ends up in the links of the answer. One with a quote and markup must
    // be dropped whole, not escaped, and the address the handler was constructed with takes its
    // place.
    EXPECT_EQ(resp.body.find("evil"), std::string::npos);
    EXPECT_NE(resp.body.find("http://127.0.0.1:8080/"), std::string::npos);
}
