// Sheets sorted side by side, handed back in order.
#include "sheetsorters.h"

#include <algorithm>

#include "usablecores.h"

namespace savrin {

namespace {

size_t bytesOf(const DocumentPage& page)
{
    // The cast comes first so that the whole product is computed in size_t: 2480 x 3508 pixels
    // with 3 channels are 26,099,520 bytes.
    return page.isNull() ? 0 : size_t(page.width()) * page.height() * page.channels();
}

} // namespace

int SheetSorters::workersFor(bool recognising)
{
    const int cores = usableCores();
    // With recognition workers on every core, one sorter for two cores:
    // on 4 cores with recognition, 2 sorters gave a fifth more pages a
    // minute than 1, and 4 no more than 2.
    const int wanted = recognising ? cores / 2 : cores;
    // The lower bound matters on one core with recognition, where 1 / 2 is 0; 8 cores give 4
    // either way.
    return std::max(1, std::min(4, wanted));
}

SheetSorters::~SheetSorters()
{
    {
        // Set under the mutex, so a worker that has just found nothing to do cannot miss the
        // wake-up between its check and its wait. Sheets not yet started are dropped; one being
        // sorted is finished before join returns.
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _work.notify_all();
    for (std::thread& t : _threads)
        t.join();
}

bool SheetSorters::init(const SheetRules& rules, int workers, QString* error)
{
    _rules = rules;
    for (int i = 0; i < std::max(1, workers); ++i) {
        auto sorter = std::make_unique<SheetSorter>();
        if (!sorter->init(rules, error))
            return false;
        _sorters.push_back(std::move(sorter));
    }
    // Threads start only after every sorter has loaded, so a failed init leaves none running. Each
    // thread keeps a plain pointer to its sorter, which _sorters owns until after the destructor's
    // joins.
    for (auto& sorter : _sorters)
        _threads.emplace_back([this, s = sorter.get()] { work(*s); });
    return true;
}

void SheetSorters::submit(DocumentPage front, DocumentPage back)
{
    auto job = std::make_shared<Job>();
    // Counted before the pages are moved into the job, and stored because the sorter consumes
    // them; takeNext subtracts this same figure.
    job->bytes = bytesOf(front) + bytesOf(back);
    job->front = std::move(front);
    job->back = std::move(back);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        job->index = _submitted++;
        _bytes += job->bytes;
        _jobs.push_back(std::move(job));
    }
    _work.notify_one();
}

int SheetSorters::pending() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_jobs.size());
}

size_t SheetSorters::bytesInHand() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _bytes;
}

bool SheetSorters::takeNext(Outcome& out, bool wait)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // An empty queue ends the wait too, so waiting with nothing pending returns false instead of
    // blocking.
    if (wait)
        _done.wait(lock, [this] { return _jobs.empty() || _jobs.front()->done; });
    if (_jobs.empty() || !_jobs.front()->done)
        return false;
    // Only a finished job leaves the queue, and only from the front, which keeps the order: if
    // sheet 1 is sorted before sheet 0, it stays until sheet 0 is taken.
    const std::shared_ptr<Job> job = std::move(_jobs.front());
    _jobs.pop_front();
    _bytes -= job->bytes;
    lock.unlock();
    out = std::move(job->outcome);
    return true;
}

std::shared_ptr<SheetSorters::Job> SheetSorters::nextJob(std::unique_lock<std::mutex>& lock)
{
    // Entered and left with the lock held; only the wait releases it. Marking the job as started
    // under that lock keeps two workers from taking the same sheet.
    for (;;) {
        if (_stopping)
            return nullptr;
        // The oldest sheet not yet begun: sheets start in their order.
        const auto it =
            std::find_if(_jobs.begin(), _jobs.end(), [](const std::shared_ptr<Job>& j) { return !j->started; });
        if (it != _jobs.end()) {
            (*it)->started = true;
            return *it;
        }
        _work.wait(lock);
    }
}

void SheetSorters::work(SheetSorter& sorter)
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (const std::shared_ptr<Job> job = nextJob(lock)) {
        // Sorting runs unlocked so that workers overlap. The job's pages need no lock here: a
        // started job belongs to this worker until it is marked done.
        lock.unlock();
        if (beforeSort)
            beforeSort(job->index);
        Outcome outcome;
        outcome.ok = sorter.sort(std::move(job->front), std::move(job->back), outcome.sorted, &outcome.error);
        lock.lock();
        job->outcome = std::move(outcome);
        job->done = true;
        // The finished sheet need not be the oldest, so a waiter checks the front of the queue
        // again after each wake-up.
        _done.notify_all();
    }
}

} // namespace savrin
