// The argument vector execv wants, made before fork so that the child only calls what
// is safe there. Points into `words`, which must outlive it.
#pragma once

#include <string>
#include <vector>

inline std::vector<char*> exec_argv(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}
