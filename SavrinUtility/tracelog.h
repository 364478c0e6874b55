#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

// Appends every message of the framework's logging channel to "trace.txt" in
// the current working directory, one line each: "Debug:", "Warning:",
// "Critical:" or "Fatal:" followed by the text; other types give an empty line.
void customMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
