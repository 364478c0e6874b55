#pragma once

// What savrin-scan tells its user: progress and results on standard output
// (one line at a time, flushed, so that a script reading along sees each
// sheet as it is kept), problems on standard error.

#include <string>

// A line on standard output.
void say(const std::string& line);
// "savrin-scan: " and the line on standard error.
void complain(const std::string& line);
