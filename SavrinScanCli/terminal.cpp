/*
 * Puts messages on the two standard streams, adding the newline callers leave out.
 */
#include "terminal.h"

#include <cstdio>

void say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void complain(const std::string& line)
{
    std::fputs(("savrin-scan: " + line + "\n").c_str(), stderr);
}
