#pragma once

// One client's scan job: what it asked for, the pages the scanner made for
// it and not yet taken, and how far it has come. Kept by the scan service
// under its lock.
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "documentpage.h"
#include "events.h"
#include "pageencoder.h"
#include "scanrequest.h"

namespace savrinescl {

using Clock = std::chrono::steady_clock;

// What clients see (pwg:JobState).
enum class JobState { Pending, Processing, Completed, Canceled, Aborted };
const char* jobStateName(JobState state);

// A page waiting for its client: the core's page while the client takes
// pages (its memory holds the scanner back), or a copy of it once the job
// keeps it for a client that has gone (the core's memory is free then, so
// that the sheets still in the scanner can come out).
struct HeldPage {
    savrin::core::PagePtr page;
    savrin::DocumentPage copy;
    int sheet = 0;
    bool front = true;

    // Moves the pixels out of the core's memory.
    void keepCopy();
    const char* sideName() const { return front ? "front" : "back"; }
};

struct ScanJob {
    // Where the scanner is with the job: waiting for its start, feeding,
    // told to stop with sheets still coming out, or done with it.
    enum class Phase { Waiting, Scanning, Stopping, Over };

    int number = 0;
    std::string uuid;
    ScanRequest request;
    Clock::time_point created;

    Phase phase = Phase::Waiting;
    JobState state = JobState::Processing;
    std::string reason = "JobScanning"; // pwg:JobStateReason
    std::string errorText;              // why it was aborted
    int errorStatus = 409;              // what NextDocument answers for that error
    bool errorTold = false;
    bool cancelledByClient = false;

    // Pages made and not yet taken, front before back, sheet by sheet.
    std::deque<HeldPage> pages;
    // The one document of a concatenated PDF job, filled while it scans.
    std::unique_ptr<PageEncoder::Pdf> pdf;
    bool pdfTaken = false;
    int imagesCompleted = 0;
    int imagesTransferred = 0;
    int lastSheetTaken = 0;

    // The client: asking now, asked last, or gone (its pages kept until
    // keepUntil for it, or for the next job with the same settings).
    int asking = 0;
    Clock::time_point lastAsked;
    bool clientGone = false;
    bool keeping = false;
    Clock::time_point keepUntil;

    bool active() const { return phase != Phase::Over; }
    int toTransfer() const { return int(pages.size()) + (pdf && !pdfTaken && pdf->pages() > 0 ? 1 : 0); }
};

} // namespace savrinescl
