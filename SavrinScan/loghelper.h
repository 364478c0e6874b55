#pragma once

#include <QString>

#include <functional>
#include <mutex>

#include "savrinscan_global.h"

namespace savrin {

// The library's log sink. By default every line is discarded; tests and
// diagnostics may install a receiver that gets each line.
class SAVRINSCAN_EXPORT LogHelper
{
public:
    using Sink = std::function<void(const QString&)>;

    static void WriteLog(QString msg);

    // Installs a receiver for the log lines (an empty function restores the
    // discarding sink). Not meant for the program itself.
    static void SetSink(Sink sink);

private:
    static std::mutex _logLock;
};

} // namespace savrin
