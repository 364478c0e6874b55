// The scanner's state machine. It moves at most one step per state query, so
// a host polling at a fixed interval sees a deterministic sequence:
//   standby  00 00 00 PP            (PP = 02 with paper in the tray, else 00)
//   feeding  24 00 00 08|PP         (paper passing + scanning, paper in the tunnel)
//   ready    20 00 02 PP            (scanning, the sheet's data can be read)
//   error    A4 EE 00 08|PP         (error while feeding) or A0 EE DD PP (error with the image ready)
//   eject    04 00 00 PP            (the last sheet leaves: paper passing, no longer scanning)
// A sheet costs two queries when its data is prepared in time: feeding, then ready.
// A scan that fed sheets ends with one eject reply before standby. Besides
// being what the mechanics do, it matters to the host: it only closes a scan
// on a reply that reads as standby, and standby with paper left in the tray
// reads as paper ready instead.

#include "simworld.h"

#include "rawlayout.h"

#include <algorithm>

namespace scansim {

namespace {

uint8_t effectiveError(const Sheet& sheet, const DeviceSettings& settings)
{
    // The double-feed sensor is only evaluated while the check is on.
    return settings.doubleCheck ? sheet.errorBits : static_cast<uint8_t>(sheet.errorBits & ~0x40);
}

} // namespace

std::array<uint8_t, 4> World::standbyReply() const
{
    return {0x00, 0x00, static_cast<uint8_t>(stream.open ? 0x02 : 0x00), static_cast<uint8_t>(tray.empty() ? 0 : 0x02)};
}

std::array<uint8_t, 4> World::ejectReply() const
{
    return {0x04, 0x00, 0x00, static_cast<uint8_t>(tray.empty() ? 0 : 0x02)};
}

std::array<uint8_t, 4> World::feedingReply() const
{
    return {0x24, 0x00, 0x00, static_cast<uint8_t>(0x08 | (tray.empty() ? 0 : 0x02))};
}

std::array<uint8_t, 4> World::readyReply() const
{
    return {0x20, 0x00, 0x02, static_cast<uint8_t>(tray.empty() ? 0 : 0x02)};
}

std::array<uint8_t, 4> World::errorReply() const
{
    const uint8_t paper = tray.empty() ? 0 : 0x02;
    if (errorWithData)
        return {0xA0, errorBits, static_cast<uint8_t>(stream.open ? 0x02 : 0x00), paper};
    return {0xA4, errorBits, 0x00, static_cast<uint8_t>(0x08 | paper)};
}

bool World::canFeed() const
{
    return !tray.empty() && (pageLimit == 0 || fedThisScan < pageLimit);
}

void World::endScan()
{
    // The operator refills the tray after the scan: an empty tray's wait
    // starts again when the scan ends.
    if (scanning && tray.empty() && trayEmptyTimer)
        trayEmptySince = Clock::now();
    scanning = false;
    abortRequested = false;
    pageLimit = 0;
    fedThisScan = 0;
    for (auto& job : ahead)
        job->cancelled = true;
    ahead.clear();
}

std::shared_ptr<SheetJob> World::makeJob(const Sheet& sheet, int position)
{
    auto job = std::make_shared<SheetJob>();
    job->sheet = sheet;
    job->dpi = settings.dpi;
    job->colour = settings.colour;
    job->light = settings.light;
    job->position = position;
    const uint8_t error = effectiveError(sheet, settings);
    if (sheet.rawLength >= 0) {
        job->data = std::make_shared<const SheetData>(SheetData::pattern(sheet.rawLength));
        job->done = true;
    } else if (error != 0 && sheet.errorTiming == ErrorTiming::WhileFeeding) {
        job->done = true; // stops in the tunnel: never scanned
    } else {
        _producer.submit(job);
    }
    return job;
}

void World::topUpAhead()
{
    if (!scanning || abortRequested)
        return;
    // At most two sheets held at a time: the one in the tunnel (or being read) and one prepared ahead.
    const size_t cap = current || stream.open ? 1 : 2;
    while (ahead.size() < cap && ahead.size() < tray.size()) {
        if (pageLimit != 0 && fedThisScan + static_cast<int>(ahead.size()) >= pageLimit)
            break;
        ahead.push_back(makeJob(tray[ahead.size()], fedTotal + 1 + static_cast<int>(ahead.size())));
    }
}

void World::openStream(std::shared_ptr<const SheetData> data, bool zeroLengthEnd, bool isSheet)
{
    stream = Stream();
    stream.data = data ? std::move(data) : std::make_shared<const SheetData>(SheetData::pattern(0));
    stream.zeroLengthEnd = zeroLengthEnd;
    stream.open = true;
    stream.isSheet = isSheet;
    stream.serial = ++streamSerial;
    changed.notify_all();
}

void World::closeStream()
{
    stream = Stream();
}

void World::noteTrayEmpty()
{
    if (tray.empty()) {
        trayEmptyTimer = true;
        trayEmptySince = Clock::now();
    }
}

void World::checkRefill()
{
    // Never during a scan: a host slow to read the last sheet would
    // otherwise find the tray full again and the scan would go on.
    if (refillSeconds <= 0 || scanning || !tray.empty() || !trayEmptyTimer || lastLoaded.empty())
        return;
    if (std::chrono::duration<double>(Clock::now() - trayEmptySince).count() >= refillSeconds) {
        tray.insert(tray.end(), lastLoaded.begin(), lastLoaded.end());
        trayEmptyTimer = false;
    }
}

void World::loadLocked(const std::vector<Sheet>& sheets)
{
    tray.insert(tray.end(), sheets.begin(), sheets.end());
    if (!sheets.empty()) {
        lastLoaded = sheets;
        trayEmptyTimer = false;
    }
    topUpAhead();
}

std::array<uint8_t, 4> World::feed()
{
    const Sheet sheet = tray.front();
    tray.pop_front();
    noteTrayEmpty();
    ++fedThisScan;
    ++fedTotal;
    if (sheet.unplugAfterBytes >= 0)
        unplugAfterBytes = sheet.unplugAfterBytes;
    if (!ahead.empty()) {
        current = ahead.front();
        ahead.pop_front();
    } else {
        current = makeJob(sheet, fedTotal);
    }
    errorBits = effectiveError(sheet, settings);
    errorWithData = false;
    if (errorBits != 0 && sheet.errorTiming == ErrorTiming::WhileFeeding) {
        // Stuck in the tunnel: the scan stops here and the sheet leaves without data.
        current.reset();
        endScan();
        phase = Phase::Error;
        errorLeft = std::max(errorDuration, 1) - 1;
        return errorReply();
    }
    phase = Phase::Feeding;
    topUpAhead();
    return feedingReply();
}

std::array<uint8_t, 4> World::advance()
{
    checkRefill();
    switch (phase) {
    case Phase::Idle:
        if (scanning) {
            if (!abortRequested && canFeed())
                return feed();
            endScan();
        }
        return standbyReply();

    case Phase::Feeding:
        if (!current || !current->done)
            return feedingReply();
        openStream(current->data, current->sheet.zeroLengthEnd, true);
        current.reset();
        if (errorBits != 0) {
            // The error comes with the image: the data is offered, the scan stops.
            errorWithData = true;
            endScan();
            phase = Phase::Error;
            errorLeft = std::max(errorDuration, 1) - 1;
            return errorReply();
        }
        phase = Phase::Ready;
        topUpAhead();
        return readyReply();

    case Phase::Ready:
        if (stream.open && stream.pos > 0) {
            // A host reads a sheet without querying in between: a query after a
            // partial read means it gave up on the rest, which is discarded.
            if (stream.endPending && stream.isSheet)
                ++delivered;
            closeStream();
        }
        if (stream.open)
            return readyReply();
        phase = Phase::Idle;
        if (scanning && !abortRequested && canFeed())
            return feed();
        endScan();
        return ejectReply();

    case Phase::Error:
        if (errorLeft > 0) {
            --errorLeft;
            return errorReply();
        }
        if (errorWithData)
            closeStream(); // unread data of the faulty sheet is dropped
        errorBits = 0;
        errorWithData = false;
        phase = Phase::Idle;
        endScan();
        return standbyReply();
    }
    return standbyReply();
}

void World::executeCommand(const std::vector<uint8_t>& cmd)
{
    if (cmd.size() < 2 || cmd[0] != 0x1A)
        return;
    const size_t n = cmd.size();
    if (n == 5 && cmd[1] == 0x40) {
        // Start: only with paper in the tray, from standby, with no data left to collect.
        if (phase == Phase::Idle && !scanning && !stream.open && !tray.empty()) {
            scanning = true;
            abortRequested = false;
            pageLimit = cmd[2] | (cmd[3] << 8);
            fedThisScan = 0;
            topUpAhead();
        }
    } else if (n == 4 && cmd[1] == 0x1B && cmd[2] == 0x41 && cmd[3] == 0x01) {
        if (scanning) {
            abortRequested = true;
            for (auto& job : ahead)
                job->cancelled = true;
            ahead.clear();
        }
    } else if (n == 14 && cmd[1] == 0x52) {
        const int dpi = cmd[2] | (cmd[3] << 8);
        if (RawLayout::pageWidthFor(dpi) > 0)
            settings.dpi = dpi; // other resolutions are not supported and leave the setting alone
    } else if (n == 7 && cmd[1] == 0x53 && cmd[2] == 0x01 && cmd[4] == 0x08 && cmd[6] == 0x1A) {
        settings.colour = cmd[3] == 0x01;
        settings.light = cmd[5];
    } else if (n == 10 && cmd[1] == 0x5D) {
        settings.doubleCheck = cmd[2] != 0;
    }
}

} // namespace scansim
