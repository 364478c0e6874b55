#pragma once

// Sheets sorted by the sheet rules on a few threads at once, handed back
// strictly in the order they came: the orientation detection takes about a
// quarter of a second a page, more than the scanner takes to feed one.
//
//     savrin::SheetSorters sorters;
//     if (!sorters.init(rules, savrin::SheetSorters::workersFor(recognising), &error)) ...
//     sorters.submit(std::move(front), std::move(back));   // each sheet, in order
//     savrin::SheetSorters::Outcome done;
//     while (sorters.takeNext(done, false)) ...               // the oldest, once sorted
//
// Each worker has a sorter of its own (its own orientation engine, loaded
// once). The caller bounds what it submits with bytesInHand().

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sheetsorter.h"

namespace savrin {

class SheetSorters
{
public:
    struct Outcome {
        bool ok = false;
        SortedSheet sorted;
        QString error; // when not ok
    };

    // How many sorters pay: one a core, at most 4; fewer when the pages'
    // text recognition has a worker on every core already.
    static int workersFor(bool recognising);

    SheetSorters() = default;
    ~SheetSorters();
    SheetSorters(const SheetSorters&) = delete;
    SheetSorters& operator=(const SheetSorters&) = delete;

    // Loads each worker's engines and starts the workers; false with the
    // reason when an engine is not installed.
    bool init(const SheetRules& rules, int workers, QString* error = nullptr);
    const SheetRules& rules() const { return _rules; }

    // Queues a sheet (a side not scanned is a null page).
    void submit(DocumentPage front, DocumentPage back);
    // Sheets submitted and not taken back yet.
    int pending() const;
    // The pixels of those sheets.
    size_t bytesInHand() const;
    // The oldest sheet's outcome, once sorted; with `wait` it is waited
    // for. False when nothing is pending or (without `wait`) it is not
    // sorted yet.
    bool takeNext(Outcome& out, bool wait);

    // For tests: called on a worker before it sorts a sheet, with the
    // sheet's place in the order of submit (from 0).
    std::function<void(int)> beforeSort;

private:
    struct Job {
        int index = 0;
        DocumentPage front, back;
        size_t bytes = 0;
        bool started = false;
        bool done = false;
        Outcome outcome;
    };

    void work(SheetSorter& sorter);
    std::shared_ptr<Job> nextJob(std::unique_lock<std::mutex>& lock);

    SheetRules _rules;
    std::vector<std::unique_ptr<SheetSorter>> _sorters;
    std::vector<std::thread> _threads;
    mutable std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _done;
    std::deque<std::shared_ptr<Job>> _jobs; // in the order of submit
    int _submitted = 0;
    size_t _bytes = 0;
    bool _stopping = false;
};

} // namespace savrin
