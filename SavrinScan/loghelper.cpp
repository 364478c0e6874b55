#include "loghelper.h"

#include <atomic>

namespace savrin {

std::mutex LogHelper::_logLock;

namespace {
// The receiver, if any; guarded by _logLock. The flag lets the default,
// discarding path return without taking the lock.
LogHelper::Sink& sink()
{
    static LogHelper::Sink s;
    return s;
}
std::atomic<bool> sinkInstalled{false};
} // namespace

void LogHelper::WriteLog(QString msg)
{
    if (!sinkInstalled.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(_logLock);
    if (sink())
        sink()(msg);
}

void LogHelper::SetSink(Sink newSink)
{
    std::lock_guard<std::mutex> lock(_logLock);
    sink() = std::move(newSink);
    sinkInstalled.store(static_cast<bool>(sink()), std::memory_order_release);
}

} // namespace savrin
