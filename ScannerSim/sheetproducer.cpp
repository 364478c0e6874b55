/*
 * Encodes queued sheet jobs one after another on a worker thread, which submit starts when none is
 * held. One mutex guards the queue, the running job and the stop flag, but is free during encoding
 * and publishing, so submit need not wait for a sheet.
 */
#include "sheetproducer.h"

#include "sheetencoder.h"

namespace scansim {

SheetProducer::SheetProducer(Publish publish)
    : _publish(publish)
{
}

SheetProducer::~SheetProducer()
{
    stop();
}

void SheetProducer::submit(std::shared_ptr<SheetJob> job)
{
    std::lock_guard<std::mutex> guard(_lock);
    _queue.push_back(std::move(job));
    if (!_thread.joinable()) {
        _stopping = false;
        _thread = std::thread(&SheetProducer::run, this);
    }
    _wake.notify_one();
}

void SheetProducer::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _stopping = true;
        for (auto& job : _queue)
            job->cancelled = true;
        _queue.clear();
        if (_running)
            _running->cancelled = true;
        // Taken out so that the join runs unlocked: run needs the lock to finish its job, and the
        // emptied _thread lets a later submit start afresh.
        thread = std::move(_thread);
        _wake.notify_one();
    }
    if (thread.joinable())
        thread.join();
}

void SheetProducer::run()
{
    for (;;) {
        std::shared_ptr<SheetJob> job;
        {
            std::unique_lock<std::mutex> guard(_lock);
            _wake.wait(guard, [this] { return _stopping || !_queue.empty(); });
            if (_stopping)
                return;
            job = std::move(_queue.front());
            _queue.pop_front();
            _running = job;
        }
        std::shared_ptr<const SheetData> data;
        // A cancelled job skips the encoding but is still published, which sets its done flag.
        if (!job->cancelled)
            data = encodeSheetData(job->sheet, job->dpi, job->colour, job->position, job->light, &job->cancelled);
        _publish(job, std::move(data));
        std::lock_guard<std::mutex> guard(_lock);
        _running.reset();
    }
}

} // namespace scansim
