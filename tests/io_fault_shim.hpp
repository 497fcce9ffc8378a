// Runs the built varnotek with tests/io_fault_shim.c preloaded, so that one file fails
// or changes at a chosen byte while the tool reads it (the settings are the shim's
// VARNOTEK_SHIM_* variables, described there).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.hpp"

namespace io_fault {

struct ShimRun {
    e2e::RunResult run;
    std::string log;  // what the shim did, one word a line
    bool loaded;      // the shim's read and pread were the ones the tool called
};

// `log_path` is a scratch file of the caller's; it is replaced.
inline ShimRun run_with_shim(const std::vector<std::string>& args, const std::string& log_path,
                             const std::vector<std::pair<std::string, std::string>>& settings, e2e::RunSetup setup = {})
{
    std::filesystem::remove(log_path);
    setup.env.emplace_back("LD_PRELOAD", VARNOTEK_IO_FAULT_SHIM);
    setup.env.emplace_back("VARNOTEK_SHIM_LOG", log_path);
    // An AddressSanitizer runtime linked as a shared library wants to be first; the
    // shim passes every call on to it.
    const char* asan = getenv("ASAN_OPTIONS");
    setup.env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    setup.env.insert(setup.env.end(), settings.begin(), settings.end());
    e2e::RunResult run = e2e::run_varnotek(args, setup);
    std::string log = e2e::read_file(log_path);
    return {run, log, log.starts_with("loaded\n")};
}

inline bool did(const ShimRun& r, const std::string& word)
{
    return r.log.find(word + "\n") != std::string::npos;
}

inline const char* SKIP_REASON =
    "the fault shim cannot act here: the binary is static, or a sanitizer runtime's read comes first";

}  // namespace io_fault
