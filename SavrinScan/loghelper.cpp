#include "loghelper.h"

#include "corelog.h"

namespace savrin {

std::mutex LogHelper::_logLock;

// One sink for the whole library: the core's lines and the facade's own.
void LogHelper::WriteLog(QString msg)
{
    if (!corelog::enabled())
        return;
    corelog::write(msg.toStdString());
}

void LogHelper::SetSink(Sink newSink)
{
    if (!newSink) {
        corelog::setSink(corelog::Sink());
        return;
    }
    corelog::setSink([sink = std::move(newSink)](const std::string& line) { sink(QString::fromStdString(line)); });
}

} // namespace savrin
