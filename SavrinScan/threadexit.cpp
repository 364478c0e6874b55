#include "threadexit.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace savrin {
namespace threadexit {

namespace {
thread_local bool tl_requested = false;

struct Kept {
    const void* owner;
    std::unique_ptr<std::thread> thread;
};

std::mutex g_keptLock;

// Never destroyed: a facade that is never destroyed leaves its kept thread
// here, and destroying a joinable std::thread at exit would end the process.
std::vector<Kept>& kept()
{
    static auto* list = new std::vector<Kept>();
    return *list;
}
} // namespace

bool requested()
{
    return tl_requested;
}

void clear()
{
    tl_requested = false;
}

void stop(const void* owner, std::thread*& thread)
{
    if (!thread)
        return;
    if (thread->get_id() == std::this_thread::get_id()) {
        // It cannot join itself: it leaves its loop as soon as the slot
        // returns.
        tl_requested = true;
        std::lock_guard<std::mutex> lock(g_keptLock);
        kept().push_back({owner, std::unique_ptr<std::thread>(thread)});
    } else {
        if (thread->joinable())
            thread->join();
        delete thread;
    }
    thread = nullptr;
}

void joinKept(const void* owner, bool last)
{
    const std::thread::id me = std::this_thread::get_id();
    std::vector<std::unique_ptr<std::thread>> mine;
    {
        std::lock_guard<std::mutex> lock(g_keptLock);
        std::vector<Kept>& list = kept();
        for (auto it = list.begin(); it != list.end();) {
            if (it->owner == owner && (last || it->thread->get_id() != me)) {
                mine.push_back(std::move(it->thread));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: a thread being joined may still be stopping another.
    for (const std::unique_ptr<std::thread>& t : mine) {
        if (t->get_id() == me)
            t->detach();
        else if (t->joinable())
            t->join();
    }
}

} // namespace threadexit
} // namespace savrin
