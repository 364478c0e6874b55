// The whole server in process on the simulated scanner: jobs from POST to
// the last NextDocument, the feeder's states, cancels, clients that go away,
// lost sheets, a lost scanner, and requests that must not stop the server
// from serving others. Pages are read back through their chart codes.

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "esclhandler.h"
#include "httpserver.h"
#include "pageencoder.h"
#include "scannersim.h"
#include "scanservice.h"
#include "serverlog.h"
#include "testclient.h"
#include "testtime.h"

using namespace savrinescl;
using escltest::Reply;

namespace {

// Pastes the values in without escaping, so `mode` and `format` must be plain text. The one `dpi`
// goes into both XResolution and YResolution, and the source is fixed to the feeder. Without
// `concat` the ConcatIfPossible element is left out, not sent as false.
std::string settingsXml(const std::string& mode, int dpi, bool duplex, const std::string& format,
                        bool concat = false)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
           "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:Version>2.63</pwg:Version>"
           "<scan:Intent>Document</scan:Intent><pwg:InputSource>Feeder</pwg:InputSource>"
           "<scan:ColorMode>" + mode + "</scan:ColorMode><scan:XResolution>" + std::to_string(dpi) +
           "</scan:XResolution><scan:YResolution>" + std::to_string(dpi) + "</scan:YResolution>"
           "<pwg:DocumentFormat>" + format + "</pwg:DocumentFormat><scan:Duplex>" + (duplex ? "true" : "false") +
           "</scan:Duplex>" + (concat ? "<scan:ConcatIfPossible>true</scan:ConcatIfPossible>" : "") +
           "</scan:ScanSettings>";
}

// Reads from the first `open` to the next `close`, so where a status lists several jobs only the
// first one is seen. A missing `open` gives "", which then fails any comparison with an expected
// value. With `close` missing, `b` is npos, the length stays huge and substr returns the rest of
// the text.
std::string between(const std::string& s, const std::string& open, const std::string& close)
{
    const size_t a = s.find(open);
    if (a == std::string::npos)
        return "";
    const size_t b = s.find(close, a + open.size());
    return s.substr(a + open.size(), b - a - open.size());
}

// The sheet number and side printed on a page the server sent.
bool chartOf(const std::string& bytes, int& number, char& side)
{
    // No format is named, so Qt recognises it from the bytes themselves. Grayscale8 gives one byte
    // per pixel, which is what `channels = 1` below promises to the chart reader.
    const QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()))
                           .convertToFormat(QImage::Format_Grayscale8);
    if (img.isNull())
        return false;
    scansim::Image page;
    page.width = img.width();
    page.height = img.height();
    page.channels = 1;
    page.pixels.resize(size_t(page.width) * page.height);
    // Copied row by row because QImage pads each scan line to a multiple of four bytes while
    // `page.pixels` is packed: a row of 1001 pixels takes 1004 bytes in the image but 1001 here.
    // One single memcpy would shear the page.
    for (int y = 0; y < page.height; ++y)
        std::memcpy(page.pixels.data() + size_t(y) * page.width, img.constScanLine(y), size_t(page.width));
    scansim::Side s;
    if (!scansim::readChartCode(page, number, s))
        return false;
    side = s == scansim::Side::Front ? 'F' : 'B';
    return true;
}

// Each test gets its own object: the simulator is reset, the test loads sheets and sets rates and
// faults, and startServer brings up service, handler and HTTP server on loopback. Log lines come
// in through the sink, possibly from other threads, so `_log` is touched only with `_logLock`
// held.
class Server : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scansim::reset();
        // The sink captures `this`, so it must not outlive the fixture; TearDown takes it out
        // again.
        serverlog::setSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(_logLock);
            _log.push_back(line);
            _logChanged.notify_all();
        });
    }
    void TearDown() override
    {
        // The server stops first, so that lines logged while it shuts down still reach `_log`.
        // Only then is the sink removed, before the mutex and the vector it uses are destroyed.
        stopServer();
        serverlog::setSink(nullptr);
    }

    // Returns void because the ASSERT macros return from the function they stand in. It can be
    // called again after stopServer, with other options, as the test of the allowed networks does.
    void startServer(ScanService::Config config = ScanService::Config(), ServerOptions options = ServerOptions())
    {
        std::string error;
        ASSERT_TRUE(encoder.open(error)) << error;
        // Port 0 lets the system pick a free port, so tests that run side by side don't collide.
        // The real number is read back from `http->ports()` after the start.
        ListenAddress any;
        ASSERT_TRUE(parseListen("127.0.0.1:0", any));
        options.listen = {any};
        _options = options;
        service = std::make_unique<ScanService>(config, encoder);
        // `pageWait` is handed over here, so a test that wants another value sets it before
        // startServer. The real port isn't known yet and the address given still ends in 0, yet
        // post() expects the real port in the Location it gets.
        handler = std::make_unique<EsclHandler>(*service, "http", "127.0.0.1:0", pageWait);
        http = std::make_unique<HttpServer>(*handler, _options);
        ASSERT_TRUE(http->start(error)) << error;
        port = http->ports().at(0);
        service->start();
        // The scanner isn't assumed to be open when start() returns. A job posted without a
        // scanner is answered 503, so tests go on only once it is there.
        ASSERT_TRUE(waitFor([&] { return service->scannerOpen(); })) << logText();
    }
    // Stops the service, then the HTTP server, and destroys in the reverse order of construction:
    // `http` was built on `*handler` and `handler` on `*service`. The null checks allow a second
    // call, such as TearDown after a test's own stopServer, or after a start that failed half way.
    void stopServer()
    {
        if (service)
            service->stop();
        if (http)
            http->stop();
        http.reset();
        handler.reset();
        service.reset();
    }

    // Polls `done` every 20 ms on the test's own thread. The time is checked only after a `done`
    // that gave false, so a slow one can overrun the limit, and it runs at least once. It isn't
    // called again after it returned true, so a reply stored inside the condition survives.
    bool waitFor(const std::function<bool()>& done, int baseMs = 20000)
    {
        const auto until = std::chrono::steady_clock::now() + testtime::ceiling(baseMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Counts lines, not occurrences within a line, and only those logged up to now; it doesn't
    // wait.
    int logCount(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(_logLock);
        return int(std::count_if(_log.begin(), _log.end(),
                                 [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    // Looks at the lines already in `_log` before it sleeps, so a message logged before the call
    // counts too. It therefore can't tell a new line from an older one with the same text.
    bool waitLogged(const std::string& part, int baseMs = 20000)
    {
        std::unique_lock<std::mutex> lock(_logLock);
        return _logChanged.wait_for(lock, testtime::ceiling(baseMs), [&] {
            return std::any_of(_log.begin(), _log.end(),
                               [&](const std::string& l) { return l.find(part) != std::string::npos; });
        });
    }
    std::string logText()
    {
        std::lock_guard<std::mutex> guard(_logLock);
        std::string all;
        for (const std::string& l : _log)
            all += l + "\n";
        return all;
    }

    std::string statusXml() { return escltest::request(port, "GET", "/eSCL/ScannerStatus").body; }
    // Each call is a request of its own, so two of these in one condition describe two moments. A
    // status without the element gives "".
    std::string adfState() { return between(statusXml(), "<scan:AdfState>", "</scan:AdfState>"); }
    std::string scannerState() { return between(statusXml(), "<pwg:State>", "</pwg:State>"); }
    // Posts a job; its path ("/eSCL/ScanJobs/<uuid>") or "" with the status in `status`.
    std::string post(const std::string& body, int* status = nullptr)
    {
        const Reply r = escltest::request(port, "POST", "/eSCL/ScanJobs", body);
        if (status)
            *status = r.status;
        if (r.status != 201)
            return "";
        const std::string prefix = "http://127.0.0.1:" + std::to_string(port);
        const std::string location = r.headers.count("location") ? r.headers.at("location") : "";
        EXPECT_EQ(location.rfind(prefix + "/eSCL/ScanJobs/", 0), 0u) << location;
        return location.substr(prefix.size());
    }
    // Posts a job once the scanner reports paper in its feeder; "" when it never does.
    std::string postWhenLoaded(const std::string& body)
    {
        // A job posted to an empty feeder is refused with 409, so the paper must have been
        // reported before the post.
        if (!waitFor([&] { return adfState() == "ScannerAdfLoaded"; })) {
            ADD_FAILURE() << "the feeder never reported paper: " << statusXml();
            return "";
        }
        return post(body);
    }
    Reply next(const std::string& job) { return escltest::request(port, "GET", job + "/NextDocument"); }
    // Takes pages until the job answers something else; their chart codes ("1F", "1B", ...).
    std::vector<std::string> takeAll(const std::string& job, int& endStatus)
    {
        std::vector<std::string> pages;
        for (;;) {
            const Reply r = next(job);
            // 503 means the page isn't ready yet, so the same request is simply repeated. Every
            // other status but 200 ends the loop and lands in `endStatus`: 404 after the last
            // page, 409 when the scan failed.
            if (r.status == 503)
                continue;
            if (r.status != 200) {
                endStatus = r.status;
                return pages;
            }
            int number = 0;
            char side = '?';
            // A page whose chart can't be read is still added to the list, so the comparison that
            // follows shows where in the order it stood.
            EXPECT_TRUE(chartOf(r.body, number, side)) << "page " << pages.size() + 1;
            pages.push_back(std::to_string(number) + side);
        }
    }

    std::chrono::milliseconds pageWait = testtime::ceiling(20000);
    // Declared before `service`, which is built on it, so that it is destroyed after it.
    PageEncoder encoder;
    std::unique_ptr<ScanService> service;
    std::unique_ptr<EsclHandler> handler;
    std::unique_ptr<HttpServer> http;
    int port = 0;

private:
    ServerOptions _options;
    std::mutex _logLock;
    std::condition_variable _logChanged;
    std::vector<std::string> _log;
};

// The chart codes expected for sheets `from` to `to`, both included: (1, 3, true) gives 1F 1B 2F
// 2B 3F 3B. With `from` above `to` the list is empty.
std::vector<std::string> sheetsInOrder(int from, int to, bool duplex)
{
    std::vector<std::string> v;
    for (int n = from; n <= to; ++n) {
        v.push_back(std::to_string(n) + "F");
        if (duplex)
            v.push_back(std::to_string(n) + "B");
    }
    return v;
}

} // namespace

TEST_F(Server, DuplexJobGivesFrontThenBackSheetBySheetThen404)
{
    scansim::addSheets(3);
    startServer();
    ASSERT_TRUE(waitFor([&] { return adfState() == "ScannerAdfLoaded"; })) << statusXml();
    const std::string job = post(settingsXml("Grayscale8", 200, true, "image/png"));
    ASSERT_FALSE(job.empty());
    int end = 0;
    // The list comparison checks order, gaps and repeats at once. The status is read after this,
    // when the finished job must still be listed: 3 sheets with 2 sides make the 6 images
    // completed, and none is left to transfer.
    EXPECT_EQ(takeAll(job, end), sheetsInOrder(1, 3, true));
    EXPECT_EQ(end, 404);
    const std::string st = statusXml();
    EXPECT_NE(st.find("<pwg:JobUri>" + job + "</pwg:JobUri>"), std::string::npos) << st;
    EXPECT_EQ(between(st, "<pwg:ImagesCompleted>", "<"), "6");
    EXPECT_EQ(between(st, "<pwg:ImagesToTransfer>", "<"), "0");
    EXPECT_EQ(between(st, "<pwg:JobState>", "<"), "Completed");
    EXPECT_EQ(between(st, "<scan:AdfState>", "<"), "ScannerAdfEmpty");
    EXPECT_EQ(scansim::traySheets(), 0);
}

TEST_F(Server, EveryFormatAndOneDocumentForConcatenatedPdf)
{
    startServer();
    struct Case {
        const char* format;
        const char* mode;
        bool concat;
        const char* magic;
        int documents;
    } cases[] = {
        {"image/jpeg", "RGB24", false, "\xFF\xD8\xFF", 1},
        {"application/pdf", "BlackAndWhite1", false, "%PDF-", 1},
        {"application/pdf", "Grayscale8", true, "%PDF-", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + std::string(c.concat ? " concatenated" : ""));
        // A job takes the whole tray: one sheet, or two for the one document.
        const int sheets = c.concat ? 2 : 1;
        // The job before must be over before new sheets go in, since a job feeds whatever lies in
        // the tray and could take this case's sheets as well.
        ASSERT_TRUE(waitFor([&] { return scannerState() == "Idle"; })) << statusXml();
        scansim::addSheets(sheets);
        ASSERT_TRUE(waitFor([&] { return adfState() == "ScannerAdfLoaded"; })) << statusXml();
        const std::string job = post(settingsXml(c.mode, 200, true, c.format, c.concat));
        ASSERT_FALSE(job.empty());
        int documents = 0;
        for (;;) {
            const Reply r = next(job);
            if (r.status == 503)
                continue;
            if (r.status != 200) {
                EXPECT_EQ(r.status, 404);
                break;
            }
            ++documents;
            EXPECT_EQ(r.headers.count("content-type") ? r.headers.at("content-type") : "", c.format);
            EXPECT_EQ(r.body.compare(0, std::strlen(c.magic), c.magic), 0);
            if (c.concat) {
                size_t pages = 0;
                // The blank after "/Page" keeps the page tree's "/Type /Pages" from being counted.
                // `++at` steps past the match just found, or the search would find it for ever.
                // Two duplex sheets must give 4.
                for (size_t at = 0; (at = r.body.find("/Type /Page ", at)) != std::string::npos; ++at)
                    ++pages;
                EXPECT_EQ(pages, size_t(2 * sheets));
            }
        }
        // Without concatenation each side is a document of its own, so one duplex sheet gives 2;
        // concatenated, two sheets give 1.
        EXPECT_EQ(documents, c.concat ? 1 : 2 * sheets);
    }
}

TEST_F(Server, EmptyFeederAndJamAreConflicts)
{
    startServer();
    ASSERT_TRUE(waitFor([&] { return adfState() == "ScannerAdfEmpty"; })) << statusXml();
    int status = 0;
    EXPECT_EQ(post(settingsXml("Grayscale8", 200, true, "image/png"), &status), "");
    EXPECT_EQ(status, 409);

    // An error while the second sheet feeds: the first sheet's pages, then
    // the conflict, and the feeder's state says which.
    const struct {
        uint8_t errorBits;
        const char* adfState;
        const char* logged;
    } errors[] = {{0x04, "ScannerAdfJam", "paper jam"}, {0x02, "ScannerAdfDoorOpen", "cover"}};
    int first = 1; // the chart number of the case's first sheet
    for (const auto& e : errors) {
        SCOPED_TRACE(e.adfState);
        scansim::Sheet bad = scansim::a4();
        bad.errorBits = e.errorBits;
        // The tray holds a good sheet, the one with the error and another good one. With `first`
        // at 1 the job gives 1F and 1B and then 409, sheet 2 is never delivered, and the next job
        // gets 3F and 3B.
        scansim::loadTray({scansim::a4(), bad, scansim::a4()});
        ASSERT_TRUE(waitFor([&] { return adfState() == "ScannerAdfLoaded"; })) << statusXml();
        const std::string job = post(settingsXml("Grayscale8", 200, true, "image/png"));
        ASSERT_FALSE(job.empty());
        int end = 0;
        EXPECT_EQ(takeAll(job, end), sheetsInOrder(first, first, true));
        EXPECT_EQ(end, 409);
        const std::string st = statusXml();
        EXPECT_EQ(between(st, "<scan:AdfState>", "<"), e.adfState) << st;
        EXPECT_EQ(between(st, "<pwg:JobState>", "<"), "Aborted");
        EXPECT_EQ(next(job).status, 404) << "the error is told once";
        EXPECT_GE(logCount(e.logged), 1) << logText();
        // The sheets behind the error stay for the next job.
        ASSERT_TRUE(waitFor([&] { return scannerState() == "Idle"; }));
        const std::string rest = post(settingsXml("Grayscale8", 200, true, "image/png"));
        ASSERT_FALSE(rest.empty()) << statusXml();
        EXPECT_EQ(takeAll(rest, end), sheetsInOrder(first + 2, first + 2, true));
        EXPECT_EQ(end, 404);
        EXPECT_EQ(scansim::traySheets(), 0);
        // The chart numbers run on from one tray to the next, so the second case's sheets are 4, 5
        // and 6.
        first += 3;
    }
}

TEST_F(Server, OneJobAtATimeAndAWaitingClientBlocksNoOne)
{
    scansim::addSheets(3);
    scansim::setRate(2); // slow: the first page takes a while
    startServer();
    const std::string job = postWhenLoaded(settingsXml("Grayscale8", 200, false, "image/jpeg"));
    ASSERT_FALSE(job.empty());
    int status = 0;
    // There is paper in the feeder, so the refusal is 503 for a busy scanner and not the 409 of an
    // empty one.
    EXPECT_EQ(post(settingsXml("Grayscale8", 200, false, "image/jpeg"), &status), "");
    EXPECT_EQ(status, 503);
    EXPECT_EQ(next("/eSCL/ScanJobs/0123-4567").status, 404);

    // While one client waits for its page, others get the status at once.
    std::atomic<int> waited{0};
    std::thread waiter([&] { waited = next(job).status; });
    ASSERT_TRUE(waitFor([&] { return scannerState() == "Processing"; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(escltest::request(port, "GET", "/eSCL/ScannerStatus").status, 200);
    waiter.join();
    // At this slow rate the wait for a page may run out first, so 503 is as good an answer as the
    // page itself.
    EXPECT_TRUE(waited == 200 || waited == 503) << waited;
    scansim::setRate(0);
    int end = 0;
    takeAll(job, end);
    EXPECT_EQ(end, 404);
}

TEST_F(Server, CancelStopsTheFeederAndTheNextJobGetsEverySheetAlreadyFed)
{
    const int sheets = 10;
    scansim::addSheets(sheets);
    startServer();
    const std::string job = postWhenLoaded(settingsXml("Grayscale8", 200, true, "image/png"));
    ASSERT_FALSE(job.empty());
    Reply first;
    // The reply is kept from inside the condition because a page taken is gone from the job. It is
    // the front of sheet 1, which is why the back of sheet 1 is the one named below.
    ASSERT_TRUE(waitFor([&] { return (first = next(job)).status == 200; }));
    ASSERT_EQ(escltest::request(port, "DELETE", job).status, 200);
    EXPECT_EQ(between(statusXml(), "<pwg:JobState>", "<"), "Canceled");
    // The next job, right away, waits for the sheets still in the scanner.
    const std::string again = post(settingsXml("Grayscale8", 200, true, "image/png"));
    ASSERT_FALSE(again.empty()) << statusXml();
    EXPECT_EQ(logCount("scan over (aborted)"), 1) << "the feeder stopped\n" << logText();
    // The sheet begun goes with the cancel, named; the sheets behind it,
    // already fed, are the next job's, before the rest of the tray.
    EXPECT_EQ(logCount("sheet 1, back page, not collected"), 1) << logText();
    int end = 0;
    // Sheets 2 to 10 make 18 pages, none missing, repeated or out of order, although some were fed
    // under the cancelled job.
    EXPECT_EQ(takeAll(again, end), sheetsInOrder(2, sheets, true)) << logText();
    EXPECT_EQ(end, 404);
    EXPECT_EQ(escltest::request(port, "GET", job + "/NextDocument").status, 404);
}

TEST_F(Server, CancelAnswersAClientWaitingForItsPage)
{
    scansim::addSheets(3);
    scansim::setRate(2); // the first sheet takes seconds
    ScanService::Config config;
    config.grace = testtime::ceiling(300);
    startServer(config);
    const std::string job = postWhenLoaded(settingsXml("Grayscale8", 200, true, "image/png"));
    ASSERT_FALSE(job.empty());
    std::atomic<int> waited{0};
    std::thread waiter([&] { waited = next(job).status; });
    // The cancel goes out only when a sheet is on its way through the scanner, so that there is a
    // page to be named as not collected.
    ASSERT_TRUE(waitFor([&] { return scansim::sheetsFed() >= 1; }));
    ASSERT_EQ(escltest::request(port, "DELETE", job).status, 200);
    waiter.join();
    EXPECT_EQ(waited, 404);
    // The sheet that was in the scanner comes out and, uncollected, is named.
    EXPECT_TRUE(waitLogged("not collected: the job was cancelled", 60000)) << logText();
}

TEST_F(Server, ClientThatGoesAwayStopsTheFeederAndFindsItsPagesOnReturn)
{
    const int sheets = 10;
    scansim::addSheets(sheets);
    ScanService::Config config;
    // The idle time-out is short so that the client soon counts as gone, while the grace period is
    // long enough for its pages to be still there when takeAll comes back for them.
    config.idleTimeout = testtime::ceiling(1000);
    config.grace = testtime::ceiling(120000);
    startServer(config);
    const std::string job = postWhenLoaded(settingsXml("Grayscale8", 200, true, "image/png"));
    ASSERT_FALSE(job.empty());
    Reply first;
    ASSERT_TRUE(waitFor([&] { return (first = next(job)).status == 200; }));
    ASSERT_TRUE(waitLogged("its client has gone: the feeder stops")) << logText();
    ASSERT_TRUE(waitLogged("scan over")) << logText();
    // Read only after the scan is over, as the number could still rise before. One page was taken
    // already, so with 4 sheets fed 2 * 4 - 1 = 7 remain.
    const int fed = scansim::sheetsFed();
    EXPECT_LT(fed, sheets);
    int end = 0;
    const std::vector<std::string> rest = takeAll(job, end);
    EXPECT_EQ(int(rest.size()), 2 * fed - 1);
    EXPECT_EQ(end, 404);
    EXPECT_EQ(logCount("not collected"), 0) << logText();
}

TEST_F(Server, ClientThatClosesItsConnectionWhileWaitingHasGone)
{
    scansim::addSheets(3);
    scansim::setRate(0.2); // a sheet takes most of a minute
    // With an hour to wait, the server's own limit can't end the request, so only the closed
    // connection can explain the log line. It must be set before startServer.
    pageWait = std::chrono::hours(1);
    ScanService::Config config;
    config.idleTimeout = testtime::ceiling(500);
    startServer(config);
    const std::string job = postWhenLoaded(settingsXml("Grayscale8", 200, true, "image/png"));
    ASSERT_FALSE(job.empty());
    {
        escltest::Connection waiting(port);
        ASSERT_TRUE(waiting.send("GET " + job + "/NextDocument HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_TRUE(waitFor([&] { return scansim::sheetsFed() >= 1; }));
    } // closed while the server waits for the page
    // Long before the page is there, the closed connection counts as gone.
    EXPECT_TRUE(waitLogged("its client has gone: the feeder stops")) << logText();
}

TEST_F(Server, PagesOfAClientThatNeverComesBackAreNamedNotCollected)
{
    const int sheets = 10;
    scansim::addSheets(sheets);
    ScanService::Config config;
    config.idleTimeout = testtime::ceiling(500);
    config.grace = testtime::ceiling(500);
    startServer(config);
    const std::string job = postWhenLoaded(settingsXml("Grayscale8", 200, true, "image/png"));
    ASSERT_FALSE(job.empty());
    Reply first;
    ASSERT_TRUE(waitFor([&] { return (first = next(job)).status == 200; }));
    ASSERT_TRUE(waitLogged("its client did not come back")) << logText();
    const int fed = scansim::sheetsFed();
    EXPECT_LT(fed, sheets);
    // Each page left behind gets its own line: both sides of every sheet fed, less the one page
    // taken. The lines may still be coming in, hence the wait.
    EXPECT_TRUE(waitFor([&] { return logCount("not collected: its client did not come back") == 2 * fed - 1; }))
        << logText();
    // A sheet is either fed or still in the tray; none may vanish.
    EXPECT_EQ(fed + scansim::traySheets(), sheets);
    EXPECT_EQ(between(statusXml(), "<pwg:JobStateReason>", "<"), "JobTimedOut");
    EXPECT_FALSE(post(settingsXml("Grayscale8", 200, true, "image/png")).empty()) << "the scanner is free again";
}

TEST_F(Server, LostSheetIsNamedAndEndsTheJobInError)
{
    scansim::addSheets(4);
    startServer();
    const std::string job = postWhenLoaded(settingsXml("Grayscale8", 200, true, "image/png"));
    ASSERT_FALSE(job.empty());
    Reply first;
    ASSERT_TRUE(waitFor([&] { return (first = next(job)).status == 200; }));
    // Injected after the first page has arrived, so the fault hits a job already under way. How
    // many pages still come before the 409 depends on timing, so the list takeAll returns is
    // ignored.
    scansim::injectFault(scansim::Fault::ImageReadTimeout);
    int end = 0;
    takeAll(job, end);
    EXPECT_EQ(end, 409);
    ASSERT_TRUE(waitLogged(" lost: ")) << logText();
    EXPECT_EQ(between(statusXml(), "<pwg:JobState>", "<"), "Aborted");
}

TEST_F(Server, ScannerLostIsStoppedAndFoundAgain)
{
    scansim::addSheets(2);
    startServer();
    ASSERT_TRUE(waitFor([&] { return scannerState() == "Idle"; }));
    scansim::unplug();
    ASSERT_TRUE(waitFor([&] { return scannerState() == "Stopped"; })) << logText();
    int status = 0;
    post(settingsXml("Grayscale8", 200, true, "image/png"), &status);
    EXPECT_EQ(status, 503);
    scansim::plug();
    // Both must hold, because a scanner found again has yet to report its paper. The two sheets
    // stayed in the tray while it was unplugged, and in duplex they give 4 pages.
    ASSERT_TRUE(waitFor([&] { return scannerState() == "Idle" && adfState() == "ScannerAdfLoaded"; })) << logText();
    const std::string job = post(settingsXml("Grayscale8", 200, true, "image/png"));
    int end = 0;
    EXPECT_EQ(takeAll(job, end).size(), 4u);
}

TEST_F(Server, MalformedOversizedAndSlowRequestsLeaveOthersServed)
{
    ServerOptions options;
    options.connectionTimeoutSeconds = 1;
    startServer(ScanService::Config(), options);
    // Slow clients: half a request line each, then nothing.
    std::vector<std::unique_ptr<escltest::Connection>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.push_back(std::make_unique<escltest::Connection>(port));
        ASSERT_TRUE(slow.back()->send("GET /eSCL/Scanner"));
    }
    // The first entry states its length, 11, because it holds zero bytes at which a plain C string
    // would end.
    const std::string garbage[] = {
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(300, '\x7f') + "\r\n\r\n",
        "GET\r\n\r\n",
        "GET /eSCL/ScannerStatus HTTP/9.9\r\n\r\n",
        "POST /eSCL/ScanJobs HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "POST /eSCL/ScanJobs HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nZZZ\r\n",
        "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'b') + "\r\n\r\n",
    };
    for (const std::string& g : garbage) {
        escltest::Connection c(port);
        ASSERT_TRUE(c.connected());
        c.send(g);
        const Reply r = escltest::parseReply(c.readAll());
        // No reply that can be parsed (0) is accepted as well as an error status; a 2xx or 3xx
        // would mean that the bytes were taken for a request.
        EXPECT_TRUE(r.status == 0 || r.status >= 400) << r.status << " for " << g.substr(0, 40);
    }
    // A body over the bound is refused, not kept.
    const Reply big = escltest::request(port, "POST", "/eSCL/ScanJobs", std::string(1 << 20, '<'));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(escltest::request(port, "GET", "/eSCL/ScannerStatus").status, 200);
    // The slow clients are dropped after the connection time-out.
    for (auto& c : slow)
        EXPECT_EQ(c->readAll(), "");
    EXPECT_EQ(escltest::request(port, "GET", "/eSCL/ScannerCapabilities").status, 200);
}

TEST_F(Server, ClientsOutsideTheAllowedNetworksAreForbidden)
{
    const struct {
        const char* network;
        int status;
    } cases[] = {{"10.0.0.0/8", 403}, {"127.0.0.0/8", 200}};
    for (const auto& c : cases) {
        ServerOptions options;
        Network n;
        ASSERT_TRUE(parseNetwork(c.network, n));
        options.allow.add(n);
        startServer(ScanService::Config(), options);
        EXPECT_EQ(escltest::request(port, "GET", "/eSCL/ScannerStatus").status, c.status) << c.network;
        // 1000 letters are no scan settings, so an allowed client gets 400. The 403 for the other
        // shows that the network is checked before the body is judged.
        EXPECT_EQ(escltest::request(port, "POST", "/eSCL/ScanJobs", std::string(1000, 'x')).status,
                  c.status == 403 ? 403 : 400)
            << c.network;
        stopServer();
    }
}
