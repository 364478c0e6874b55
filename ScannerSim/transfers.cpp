// Bulk transfers on the scanner's endpoints, with libusb's rules for
// results: the bytes moved are always reported, a time-out is only returned
// once its time has passed, and a vanished device ends every wait at once.

#include "simworld.h"

#include <algorithm>
#include <cstring>

namespace scansim {

namespace {

constexpr uint8_t kQuery[] = {0x1A, 0x1B, 0x43};

Clock::time_point deadlineFor(unsigned timeout)
{
    // 0 means no time-out at all.
    return Clock::now() +
           (timeout == 0 ? std::chrono::milliseconds(24LL * 3600 * 1000 * 365) : std::chrono::milliseconds(timeout));
}

// What part of a read gets through before a fault cuts it: about half of
// `count`, whole packets, at least one, never more than the sheet has left.
long long halfInPackets(long long count, long long remaining)
{
    return std::min(std::max<long long>(kMaxPacketSize, (count / 2) / kMaxPacketSize * kMaxPacketSize), remaining);
}

} // namespace

bool World::stalled(Fault fault, uint8_t endpoint)
{
    if (takeFault(fault))
        halted.insert(endpoint);
    return halted.count(endpoint) > 0;
}

int World::clearHalt(const libusb_device_handle* h, uint8_t endpoint)
{
    if (maxPacketSize(endpoint) < 0)
        return LIBUSB_ERROR_NOT_FOUND;
    if (scannerGone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    halted.erase(endpoint);
    return 0;
}

int World::maxPacketSize(uint8_t endpoint)
{
    switch (endpoint) {
    case 0x01:
    case 0x82:
    case 0x83:
    case 0x84:
        return kMaxPacketSize;
    case 0x81:
        return 8; // interrupt endpoint of the keys
    default:
        return LIBUSB_ERROR_NOT_FOUND;
    }
}

int World::writeCommand(std::unique_lock<std::mutex>& guard, const libusb_device_handle* h, const uint8_t* data,
                        int length, int* transferred, unsigned timeout)
{
    *transferred = 0;
    if (length < 0 || (!data && length > 0))
        return LIBUSB_ERROR_INVALID_PARAM;
    const bool isQuery = length == 3 && std::memcmp(data, kQuery, 3) == 0;
    if (isQuery && takeFault(Fault::QueryWriteStall))
        halted.insert(0x01);
    if (halted.count(0x01))
        return LIBUSB_ERROR_PIPE; // a halted endpoint takes nothing until the host clears it
    if (isQuery) {
        if (unplugAtQueryCount > 0 && --unplugAtQueryCount == 0) {
            unplugLocked();
            return LIBUSB_ERROR_NO_DEVICE;
        }
        const bool writeError = takeFault(Fault::QueryWriteError);
        const bool writeShort = takeFault(Fault::QueryWriteShort);
        if (writeError)
            return LIBUSB_ERROR_IO;
        if (writeShort) {
            // An incomplete query: recorded as it arrived, never answered.
            transcript.emplace_back(data, data + 2);
            *transferred = 2;
            return 0;
        }
        transcript.emplace_back(data, data + 3);
        ++queries;
        std::array<uint8_t, 4> state;
        if (!scripted.empty()) {
            state = scripted.front();
            scripted.pop_front();
        } else {
            state = advance();
        }
        reply.fill(0);
        std::copy(state.begin(), state.end(), reply.begin());
        replyPending = true;
        replyReadyAt = Clock::now() + std::chrono::milliseconds(replyDelayMs);
        changed.notify_all();
        *transferred = 3;
        return 0;
    }

    const bool writeError = takeFault(Fault::CommandWriteError);
    const bool writeTimeout = takeFault(Fault::CommandWriteTimeout);
    const bool writeShort = takeFault(Fault::CommandWriteShort);
    if (writeError)
        return LIBUSB_ERROR_IO;
    if (writeTimeout) {
        if (waitGone(guard, h, deadlineFor(timeout)))
            return LIBUSB_ERROR_NO_DEVICE;
        return LIBUSB_ERROR_TIMEOUT;
    }
    if (writeShort) {
        // The device got an incomplete command and ignores it.
        const int moved = std::max(length - 1, 0);
        transcript.emplace_back(data, data + moved);
        *transferred = moved;
        return 0;
    }
    std::vector<uint8_t> cmd(data, data + length);
    if (replyPending)
        protocolFaultList.push_back(cmd); // between a query and its reply
    transcript.push_back(cmd);
    executeCommand(cmd);
    *transferred = length;
    return 0;
}

int World::readState(std::unique_lock<std::mutex>& guard, const libusb_device_handle* h, uint8_t* data, int length,
                     int* transferred, unsigned timeout)
{
    *transferred = 0;
    if (length < 0 || (!data && length > 0))
        return LIBUSB_ERROR_INVALID_PARAM;
    const Clock::time_point deadline = deadlineFor(timeout);
    if (stalled(Fault::StateReplyStall, 0x83)) {
        replyPending = false;
        return LIBUSB_ERROR_PIPE;
    }
    const bool lost = takeFault(Fault::StateReplyTimeout);
    const bool cut = takeFault(Fault::StateReplyShort);
    const bool longReply = takeFault(Fault::StateReplyLong);
    if (lost) {
        replyPending = false;
        if (waitGone(guard, h, deadline))
            return LIBUSB_ERROR_NO_DEVICE;
        return LIBUSB_ERROR_TIMEOUT;
    }
    // Without a preceding query there is nothing to send: the read waits its time-out.
    if (!changed.wait_until(guard, deadline, [&] { return replyPending || scannerGone(h); }))
        return LIBUSB_ERROR_TIMEOUT;
    if (scannerGone(h))
        return LIBUSB_ERROR_NO_DEVICE;
    // A slow device: the reply comes only after its delay.
    if (Clock::now() < replyReadyAt) {
        if (waitGone(guard, h, std::min(replyReadyAt, deadline)))
            return LIBUSB_ERROR_NO_DEVICE;
        if (Clock::now() < replyReadyAt)
            return LIBUSB_ERROR_TIMEOUT;
    }
    if (!replyPending)
        return LIBUSB_ERROR_TIMEOUT; // taken meanwhile by another read
    replyPending = false;
    // The reply is one packet; the bytes beyond the twelve are zero.
    const int size = cut ? 11 : longReply ? 64 : 12;
    std::vector<uint8_t> packet(static_cast<size_t>(size), 0);
    std::copy(reply.begin(), reply.begin() + std::min<size_t>(reply.size(), packet.size()), packet.begin());
    if (length < size) {
        std::memcpy(data, packet.data(), static_cast<size_t>(length));
        *transferred = length;
        return LIBUSB_ERROR_OVERFLOW; // the device sent more than the host asked for
    }
    std::memcpy(data, packet.data(), static_cast<size_t>(size));
    *transferred = size;
    return 0;
}

int World::readImage(std::unique_lock<std::mutex>& guard, const libusb_device_handle* h, uint8_t* data, int length,
                     int* transferred, unsigned timeout)
{
    *transferred = 0;
    if (length < 0 || (!data && length > 0))
        return LIBUSB_ERROR_INVALID_PARAM;
    const Clock::time_point deadline = deadlineFor(timeout);
    if (stalled(Fault::ImageReadStall, 0x84))
        return LIBUSB_ERROR_PIPE;
    if (takeFault(Fault::ImageReadTimeout)) {
        if (waitGone(guard, h, deadline))
            return LIBUSB_ERROR_NO_DEVICE;
        if (stream.open) {
            closeStream(); // the rest of the sheet is lost
            changed.notify_all();
        }
        return LIBUSB_ERROR_TIMEOUT;
    }
    if (!changed.wait_until(guard, deadline, [&] { return stream.open || scannerGone(h); }))
        return LIBUSB_ERROR_TIMEOUT;
    if (scannerGone(h))
        return LIBUSB_ERROR_NO_DEVICE;

    long long count = stream.endPending ? 0 : std::min<long long>(length, stream.data->size() - stream.pos);
    bool timedOut = false;
    bool haltAfter = false;
    // Packets of kMaxPacketSize: a buffer that ends inside a packet the device
    // still has to send overflows, and the rest of that packet is lost.
    long long overflowLoss = 0;
    const long long remaining = stream.endPending ? 0 : static_cast<long long>(stream.data->size()) - stream.pos;
    if (remaining > length && length % kMaxPacketSize != 0)
        overflowLoss = std::min<long long>(remaining - length, kMaxPacketSize - length % kMaxPacketSize);
    if (takeFault(Fault::ImageReadTimeoutAfterPart) && count > 0) {
        // Part of the transfer gets through, then the bus stalls until the time-out.
        count = halfInPackets(count, remaining);
        overflowLoss = 0;
        timedOut = true;
        const uint64_t serial = stream.serial;
        if (waitGone(guard, h, deadline))
            return LIBUSB_ERROR_NO_DEVICE;
        if (!stream.open || stream.serial != serial)
            return LIBUSB_ERROR_TIMEOUT;
    }
    if (!timedOut && count > 0 && takeFault(Fault::ImageReadStallAfterPart)) {
        // Part of the transfer gets through, then the endpoint halts.
        count = halfInPackets(count, remaining);
        overflowLoss = 0;
        haltAfter = true;
    }
    // Bytes already in the host's buffer: [copiedFrom, copiedFrom + copied) of the stream.
    long long copiedFrom = -1;
    long long copied = 0;
    if (rate > 0 && count > 0 && !timedOut) {
        // Throttled: the bytes take their time; what does not fit into the time-out stays for the next read.
        const double bytesPerSecond = rate * 1e6;
        const auto now = Clock::now();
        auto until =
            now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count / bytesPerSecond));
        if (until > deadline) {
            const double seconds = std::chrono::duration<double>(deadline - now).count();
            count = std::max(0LL, std::min(count, static_cast<long long>(seconds * bytesPerSecond)));
            until = deadline;
            timedOut = true;
        }
        // Unpacking a packed sheet takes time of its own: it is done within
        // the transfer's time, so that the rate stays the one set.
        stream.data->copyOut(stream.pos, data, count);
        copiedFrom = stream.pos;
        copied = count;
        const uint64_t serial = stream.serial;
        if (waitGone(guard, h, until))
            return LIBUSB_ERROR_NO_DEVICE;
        if (!stream.open || stream.serial != serial)
            return LIBUSB_ERROR_TIMEOUT; // the data went away while waiting
        count = std::min(count, stream.data->size() - stream.pos);
        if (timedOut)
            overflowLoss = 0;
    }
    bool vanish = false;
    bool cutShort = false;
    if (unplugAfterBytes >= 0 && count >= unplugAfterBytes) {
        cutShort = count > unplugAfterBytes;
        count = unplugAfterBytes;
        vanish = true;
    } else if (unplugAfterBytes >= 0) {
        unplugAfterBytes -= count;
    }
    if (copiedFrom != stream.pos || count > copied)
        stream.data->copyOut(stream.pos, data, count);
    stream.pos += count;
    *transferred = static_cast<int>(count);
    if (vanish) {
        unplugLocked();
        return cutShort ? LIBUSB_ERROR_NO_DEVICE : 0;
    }
    if (timedOut)
        return LIBUSB_ERROR_TIMEOUT;
    if (haltAfter) {
        halted.insert(0x84);
        return LIBUSB_ERROR_PIPE;
    }
    if (overflowLoss > 0) {
        stream.pos += overflowLoss;
        return LIBUSB_ERROR_OVERFLOW;
    }
    bool finished = false;
    if (stream.endPending || count < length)
        finished = true; // the short (possibly empty) read ends the sheet
    else if (stream.pos == stream.data->size()) {
        if (stream.zeroLengthEnd)
            stream.endPending = true;
        else
            finished = true; // nothing more follows: the host's next read times out
    }
    if (finished) {
        if (stream.isSheet)
            ++delivered;
        closeStream();
        changed.notify_all();
    }
    return 0;
}

void World::closeScannerHandleLocked(std::unique_lock<std::mutex>& guard, libusb_device_handle* h)
{
    if (scannerGone(h))
        return;
    for (auto* other : handles) {
        if (other != h && other->dev->isScanner && !scannerGone(other))
            return; // someone else still talks to the device
    }
    // The host is gone. A sheet in the tunnel is finished; its data (and that of a
    // ready sheet not yet read) stays in the device until the next host collects it.
    if (phase == Phase::Feeding && current) {
        const std::shared_ptr<SheetJob> job = current;
        changed.wait(guard, [&] { return job->done || job->cancelled || scannerGone(h); });
        if (scannerGone(h) || current != job || !job->done)
            return;
        openStream(job->data, job->sheet.zeroLengthEnd, false);
    } else if (phase == Phase::Ready && stream.open) {
        stream.isSheet = false;
    } else if (phase == Phase::Error && errorWithData) {
        closeStream();
    }
    current.reset();
    phase = Phase::Idle;
    errorBits = 0;
    errorLeft = 0;
    errorWithData = false;
    replyPending = false;
    endScan();
    changed.notify_all();
}

} // namespace scansim
