// How many threads a run uses, and how large its chunks are. The count is decided once,
// right after the banner, by configure_threads: from VARNOTEK_THREADS, or else from
// the CPUs the process may run on (its affinity mask, so taskset is obeyed, and a
// cgroup cpu.max quota, so a container's --cpus is too). With one thread nothing is
// ever started: the pipeline runs every job on the caller's thread, which is the same
// code every threaded run is checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int32_t THREADS_MAX = 1024;

// Loader chunk size when VARNOTEK_CHUNK_BYTES does not say otherwise (a test-only
// setting, so that small fixtures cross many chunk edges).
constexpr size_t DEFAULT_CHUNK_BYTES = size_t{1} << 20;

// What configure_threads made of VARNOTEK_THREADS.
struct ThreadSetting {
    int32_t threads = 1;             // the count the run uses
    const char* rejected = nullptr;  // the setting as given when it was no count (the
                                     // environment's text); null when unset or valid
};

// Reads VARNOTEK_THREADS and VARNOTEK_CHUNK_BYTES. A thread setting that is not a
// number from 1 to THREADS_MAX is returned as rejected and the default is used:
// cpus_allowed for this process's affinity mask, its /proc/self/cgroup and
// /sys/fs/cgroup, which are read only when no valid setting is given. A chunk setting
// that is not a positive number is ignored silently (it is for tests only). Prints
// nothing. Call once, before loading.
[[nodiscard]] ThreadSetting configure_threads();

// The count configure_threads takes without a valid VARNOTEK_THREADS: cpus_allowed for
// this process (its affinity mask, /proc/self/cgroup and /sys/fs/cgroup). Reads those.
[[nodiscard]] int32_t default_threads();

// The threads of this run, at least 1 (1 before configure_threads).
[[nodiscard]] int32_t thread_count();

// Bytes of a loader chunk, at least 1.
[[nodiscard]] size_t chunk_bytes();

// The CPUs a process may use that may run on `affinity` CPUs (0: not known), lowered
// to the smallest cgroup v2 CPU quota (rounded up) of its cgroup and every parent up to
// the root. The cgroup is the one the "0::" line of the file `self_cgroup` names (for
// this process /proc/self/cgroup), the tree is below `cgroup_root` (/sys/fs/cgroup),
// and each level's quota is its cpu.max file; a level without one, or with "max",
// sets no limit. At least 1, at most THREADS_MAX. Reads those files; prints nothing.
[[nodiscard]] int32_t cpus_allowed(int32_t affinity, const std::string& cgroup_root, const std::string& self_cgroup);

// The value VARNOTEK_THREADS would give for `text`: 1..THREADS_MAX, or 0 when the text
// is not such a number (leading or trailing junk, a sign, empty). Pure.
[[nodiscard]] int32_t parse_thread_setting(std::string_view text);

// The CPUs a cgroup v2 "cpu.max" line allows ("200000 100000" -> 2, "150000 100000"
// -> 2), or 0 for no limit ("max 100000") or a line that is not that shape. Pure.
[[nodiscard]] int32_t cpus_from_cpu_max(std::string_view line);
