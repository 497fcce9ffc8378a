#include "load/thread_budget.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

int32_t configured_threads = 1;
size_t configured_chunk_bytes = DEFAULT_CHUNK_BYTES;

// The value of `text` when it is 1 to `digits` decimal digits and nothing else (leading
// zeros count as digits; no sign, no blank), else -1. `digits` at most 18, so that
// every such value fits.
int64_t read_plain_number(std::string_view text, size_t digits)
{
    if (text.empty() || text.size() > digits)
        return -1;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The affinity mask's count, or the machine's when the kernel does not say (0 when
// neither is known).
int32_t affinity_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return static_cast<int32_t>(std::min<unsigned>(std::thread::hardware_concurrency(), THREADS_MAX));
}

std::string first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The process's own cgroup (v2: the "0::" line), so that a limit set on it or on any
// parent counts; the smallest limit wins. 0: no limit.
int32_t cgroup_cpus(const std::string& cgroup_root, const std::string& self_cgroup)
{
    std::ifstream in(self_cgroup);
    std::string line;
    std::string path;
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0)
            path = line.substr(3);
    int32_t lowest = 0;
    for (;;) {
        int32_t cpus = cpus_from_cpu_max(first_line(cgroup_root + path + "/cpu.max"));
        if (cpus > 0 && (lowest == 0 || cpus < lowest))
            lowest = cpus;
        if (path.empty() || path == "/")
            break;
        size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return lowest;
}

}  // namespace

int32_t parse_thread_setting(std::string_view text)
{
    int64_t value = read_plain_number(text, 4);
    return value >= 1 && value <= THREADS_MAX ? static_cast<int32_t>(value) : 0;
}

int32_t cpus_from_cpu_max(std::string_view line)
{
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return 0;
    int64_t quota = read_plain_number(line.substr(0, blank), 18);
    int64_t period = read_plain_number(line.substr(blank + 1), 18);
    if (quota <= 0 || period <= 0)
        return 0;
    int64_t cpus = (quota + period - 1) / period;
    return static_cast<int32_t>(std::min<int64_t>(cpus, THREADS_MAX));
}

int32_t cpus_allowed(int32_t affinity, const std::string& cgroup_root, const std::string& self_cgroup)
{
    int32_t cpus = affinity;
    int32_t quota = cgroup_cpus(cgroup_root, self_cgroup);
    if (quota > 0 && (cpus <= 0 || quota < cpus))
        cpus = quota;
    return std::clamp(cpus, 1, THREADS_MAX);
}

ThreadSetting configure_threads()
{
    // With a valid setting no host file is read for a default that is not needed.
    const char* setting = getenv("VARNOTEK_THREADS");
    int32_t wanted = setting != nullptr ? parse_thread_setting(setting) : 0;
    configured_threads = wanted > 0 ? wanted : default_threads();
    if (const char* chunk_setting = getenv("VARNOTEK_CHUNK_BYTES")) {
        int64_t bytes = read_plain_number(chunk_setting, 12);
        if (bytes > 0)
            configured_chunk_bytes = static_cast<size_t>(bytes);
    }
    ThreadSetting verdict;
    verdict.threads = configured_threads;
    if (setting != nullptr && wanted == 0)
        verdict.rejected = setting;
    return verdict;
}

int32_t default_threads()
{
    return cpus_allowed(affinity_cpus(), "/sys/fs/cgroup", "/proc/self/cgroup");
}

int32_t thread_count()
{
    return configured_threads;
}

size_t chunk_bytes()
{
    return configured_chunk_bytes;
}
