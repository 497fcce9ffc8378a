// Standard output of a piece of code, for the unit tests of modules that print.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace testing_util {

// Runs `action` with standard output sent to a temporary file and returns what it
// printed.
template <typename Action>
std::string capture_stdout(Action action)
{
    fflush(stdout);
    FILE* sink = tmpfile();
    if (sink == nullptr)
        return "<no temporary file>";
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    action();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    rewind(sink);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, sink)) > 0)
        text.append(buffer, n);
    fclose(sink);
    return text;
}

}  // namespace testing_util
