#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

// Appends every message of the framework's logging channel to the trace log
// "trace.txt" in the program's data folder (beside "utility.cfg"), one line
// each: "Debug:", "Warning:", "Critical:" or "Fatal:" followed by the text;
// other types give an empty line. A fatal message, which ends the program,
// is also written to standard error, so that a failed start is seen where
// the program was started.
void customMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

// The trace line for one message, without its line end.
QString traceLine(QtMsgType type, const QString& msg);

// Appends line and a line feed to the file at path. A symbolic link or
// anything else than a regular file at path is never written through: the
// line is lost instead, as it is when the file cannot be opened.
void appendTraceLine(const QString& path, const QString& line);
