#pragma once

// Encodes sheets on a background thread, so that the device can keep
// answering state queries in time while a large page (about 150 MB at
// 600 dpi in colour) is being produced.

#include "scannersim.h"
#include "sheetdata.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace scansim {

struct SheetJob {
    Sheet sheet;
    int dpi = 200;
    bool colour = false;
    uint8_t light = 7;
    int position = 1;
    std::atomic<bool> cancelled{false};
    // Guarded by the world's mutex.
    bool done = false;
    std::shared_ptr<const SheetData> data;
};

class SheetProducer
{
public:
    // Called with the finished job, on the producer thread; publishes the
    // result (null when the job was cancelled).
    using Publish = void (*)(const std::shared_ptr<SheetJob>& job, std::shared_ptr<const SheetData> data);

    explicit SheetProducer(Publish publish);
    ~SheetProducer();

    void submit(std::shared_ptr<SheetJob> job);
    // Stops the thread (jobs still queued are dropped); a later submit starts it again.
    void stop();

private:
    void run();

    Publish _publish;
    std::mutex _lock;
    std::condition_variable _wake;
    std::deque<std::shared_ptr<SheetJob>> _queue;
    std::shared_ptr<SheetJob> _running;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace scansim
