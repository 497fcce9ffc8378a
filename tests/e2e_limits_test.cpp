// The built varnotek under the limits of a responder's machine: the memory a run of a
// few hundred megabytes of logs takes (peak resident set, address space), threads that
// cannot be started, memory that cannot be had, and few open files. Whatever the limit,
// the run either gives the full result of an unlimited run or says why not, with the
// tool's own messages and status; it never ends in an uncaught exception.
//
// The peak resident set of a child includes what it had between fork and exec, a copy
// of this process's pages: these tests keep no large buffer of their own while the tool
// runs, so the figure is the tool's.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "gzip_util.hpp"
#include "load/thread_budget.hpp"
#include "output/csv_row.hpp"
#include "reference_run.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

constexpr long MB = 1L << 20;

// The memory a run may hold: a fixed part and a part per thread.
long resident_bound_bytes(int threads)
{
    return 64 * MB + 16 * MB * threads;
}

// The threads a run inherits from this process: VARNOTEK_THREADS, else every CPU.
int inherited_threads()
{
    const char* setting = getenv("VARNOTEK_THREADS");
    int threads = setting != nullptr ? atoi(setting) : 0;
    return threads > 0 ? threads : default_threads();
}

bool has_room(const std::string& directory, uint64_t bytes)
{
    struct statvfs fs;
    return statvfs(directory.c_str(), &fs) == 0 && static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize > bytes;
}

// About a megabyte of lines that differ in every field the tool reads: addresses,
// times in two zones, methods and targets, statuses, sizes and user agents.
struct Block {
    std::string text;
    int64_t lines = 0;
    int64_t not_found = 0;  // lines with status 404
};

Block varied_block()
{
    static const char* const agents[] = {
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36", "curl/8.0",
        "Googlebot/2.1 (+http://www.google.com/bot.html)", "python-requests/2.31", "-"};
    static const int statuses[] = {200, 404, 301, 500, 200, 206, 304};
    Block block;
    for (int i = 0; block.text.size() < static_cast<size_t>(MB); i++) {
        char time[40];
        snprintf(time, sizeof time, "%02d/Oct/2024:%02d:%02d:%02d %s", 1 + i % 28, i % 24, i % 60, (i * 7) % 60,
                 i % 3 == 0 ? "+0200" : "+0000");
        std::string request =
            (i % 9 == 0 ? "POST /api/" : "GET /p/") + std::to_string(i) + "?q=" + std::to_string(i * 7) + " HTTP/1.1";
        int status = statuses[i % 7];
        block.text += e2e::log_line("198.51." + std::to_string(i % 200) + "." + std::to_string(i % 250), request,
                                    status, agents[i % 5], time);
        block.lines += 1;
        block.not_found += status == 404;
    }
    return block;
}

// A log of `repeats` copies of the block, written a block at a time.
bool write_repeated(const std::string& path, const std::string& block, int repeats)
{
    FILE* out = fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    bool written = true;
    for (int i = 0; i < repeats && written; i++)
        written = fwrite(block.data(), 1, block.size(), out) == block.size();
    return fclose(out) == 0 && written;
}

int64_t capacity_for(int64_t entries)
{
    int64_t capacity = 1000;
    while (capacity < entries)
        capacity = static_cast<int64_t>(static_cast<double>(capacity) * 1.1);
    return capacity;
}

// A generated log and what the tool must print for it, worked out from the block so
// that no copy of the log's result is held here.
struct BigLog {
    std::string path;
    int64_t lines = 0;
    int64_t not_found = 0;
    uint64_t bytes = 0;
    uint64_t export_bytes = 0;      // size of the export of every line
    uint64_t block_rows_bytes = 0;  // the rows of one block
    std::string first_rows;         // the export's first block of rows, read time blanked
};

// Writes `repeats` blocks to dir/access.log; false (and a skip) when the disk has no
// room for it and its export.
bool make_big_log(const e2e::TempDir& dir, int repeats, BigLog& log)
{
    Block block = varied_block();
    log.path = dir.file("access.log");
    log.lines = block.lines * repeats;
    log.not_found = block.not_found * repeats;
    log.bytes = block.text.size() * static_cast<uint64_t>(repeats);
    if (!has_room(dir.path(), log.bytes * 3))
        return false;
    // The rows of one block, from the reference run of the block alone at the same path.
    EXPECT_TRUE(write_repeated(log.path, block.text, 1));
    reference::ToolRun one = reference::run_tool({VARNOTEK_BINARY, log.path, "-e", dir.file("rows")});
    std::string rows = one.export_bytes.substr(CSV_HEADER.size());
    log.export_bytes = CSV_HEADER.size() + rows.size() * static_cast<uint64_t>(repeats);
    log.block_rows_bytes = rows.size();
    log.first_rows = reference::comparable_export(rows);
    EXPECT_TRUE(write_repeated(log.path, block.text, repeats));
    return true;
}

std::string loaded(const BigLog& log)
{
    std::string n = std::to_string(log.lines);
    return e2e::BANNER + "INFO: Lade Datei: " + log.path + "\n  -> " + n + " Einträge aus dieser Datei geladen.\n" +
           "INFO: Erfolgreich " + n + " Einträge insgesamt geladen.\n";
}

std::string released(const BigLog& log)
{
    return "\nDEBUG: " + std::to_string(capacity_for(log.lines) * 128) + " Bytes Speicher werden freigegeben\n";
}

// The summary of the 404 lines.
std::string summary_output(const BigLog& log)
{
    return loaded(log) + "Geladen: " + std::to_string(log.lines) + " Einträge, " + std::to_string(log.not_found) +
           " entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n" + released(log);
}
const std::vector<std::string> SUMMARY_FILTER = {"-f", "--status=404"};

std::string export_output(const BigLog& log, const std::string& csv)
{
    return loaded(log) + "\nINFO: Schreibe Datei " + csv + "...\n" +
           "INFO: Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '" + csv + "' exportiert.\n" +
           "INFO: " + std::to_string(log.lines) + " Einträge exportiert.\n" + released(log);
}

std::string head_of_file(const std::string& path, size_t bytes)
{
    std::string head(bytes, '\0');
    FILE* in = fopen(path.c_str(), "r");
    size_t n = in == nullptr ? 0 : fread(head.data(), 1, bytes, in);
    if (in != nullptr)
        fclose(in);
    head.resize(n);
    return head;
}

// The export of every line is complete: its size, and its first rows byte for byte.
void expect_full_export(const BigLog& log, const std::string& csv, const std::string& label)
{
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(csv, error), log.export_bytes) << label;
    std::string head = reference::comparable_export(head_of_file(csv, CSV_HEADER.size() + log.block_rows_bytes));
    std::string want = std::string(CSV_HEADER) + log.first_rows;
    size_t at = 0;
    while (at < head.size() && at < want.size() && head[at] == want[at])
        at++;
    size_t from = at < 200 ? 0 : at - 200;
    EXPECT_EQ(head.substr(from, 400), want.substr(from, 400)) << label << ": the first rows differ at byte " << at;
}

e2e::RunSetup with_threads(const std::string& threads)
{
    e2e::RunSetup setup;
    setup.env = {{"VARNOTEK_THREADS", threads}, {"VARNOTEK_CHUNK_BYTES", ""}};
    setup.capture_stderr = true;
    return setup;
}

// 384 blocks: a log of 384 MB, whose third (128 MB) still holds the bound of two
// threads and their stacks.
constexpr int BIG_LOG_BLOCKS = 384;

// ---------------------------------------------------------------------------

// At the thread count of the test pass (and the default chunk size): the summary and the export of every line stay
// under 64 MB + 16 MB per thread, whatever the size of the log.
TEST(PeakMemory, SummaryAndExportStayUnderTheBoundOfTheThreadCount)
{
    if (SANITIZED)
        GTEST_SKIP() << "a sanitizer's shadow memory would be measured, not the tool's";
    e2e::TempDir dir;
    BigLog log;
    if (!make_big_log(dir, BIG_LOG_BLOCKS, log))
        GTEST_SKIP() << "no room for a log of " << BIG_LOG_BLOCKS << " MB and its export in " << dir.path();
    int threads = inherited_threads();
    long bound = resident_bound_bytes(threads);
    std::string csv = dir.file("out.csv");

    std::vector<std::string> summary_args = {log.path};
    summary_args.insert(summary_args.end(), SUMMARY_FILTER.begin(), SUMMARY_FILTER.end());
    e2e::RunSetup setup;
    setup.capture_stderr = true;
    setup.env = {{"VARNOTEK_CHUNK_BYTES", ""}};  // the bound is for the chunks users get
    e2e::RunResult summary = e2e::run_varnotek(summary_args, setup);
    EXPECT_EQ(summary.out, summary_output(log));
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_LT(summary.max_rss_kb * 1024, bound)
        << "summary on " << threads << " threads of a log of " << log.bytes << " bytes";

    e2e::RunResult exported = e2e::run_varnotek({log.path, "-e", dir.file("out")}, setup);
    EXPECT_EQ(exported.out, export_output(log, csv));
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_LT(exported.max_rss_kb * 1024, bound)
        << "export on " << threads << " threads of a log of " << log.bytes << " bytes";
    expect_full_export(log, csv, "export");
}

// Under an address-space limit of a third of the log's size, on one thread and on two,
// the summary and the export are complete.
TEST(ResourceLimits, AThirdOfTheLogAsAddressSpaceGivesTheFullResult)
{
    if (SANITIZED)
        GTEST_SKIP() << "a sanitizer reserves more address space than any limit here allows";
    e2e::TempDir dir;
    BigLog log;
    if (!make_big_log(dir, BIG_LOG_BLOCKS, log))
        GTEST_SKIP() << "no room for a log of " << BIG_LOG_BLOCKS << " MB and its export in " << dir.path();
    std::string csv = dir.file("out.csv");
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        e2e::RunSetup setup = with_threads(threads);
        setup.address_space_limit_bytes = static_cast<long>(log.bytes / 3);

        std::vector<std::string> summary_args = {log.path};
        summary_args.insert(summary_args.end(), SUMMARY_FILTER.begin(), SUMMARY_FILTER.end());
        e2e::RunResult summary = e2e::run_varnotek(summary_args, setup);
        EXPECT_EQ(summary.out.substr(0, 3000), summary_output(log).substr(0, 3000));
        EXPECT_EQ(summary.status, 0) << summary.err;

        std::filesystem::remove(csv);
        e2e::RunResult exported = e2e::run_varnotek({log.path, "-e", dir.file("out")}, setup);
        EXPECT_EQ(exported.out.substr(0, 3000), export_output(log, csv).substr(0, 3000));
        EXPECT_EQ(exported.status, 0) << exported.err;
        expect_full_export(log, csv, "export");
    }
}

// The uid a child takes to be bound by RLIMIT_NPROC, which does not bind root: one that
// no other process uses, so that the limit counts the tool's threads alone.
int unprivileged_uid()
{
    return 200000 + static_cast<int>(getpid() % 100000);
}

// Files the unprivileged child can read, and an export directory it can write.
void open_to_all(const e2e::TempDir& dir)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0644);
    chmod(dir.path().c_str(), 0755);
}

// Whether `uid` can execute `binary` and enter, read and write `directory`: a child
// takes the uid and asks. Empty when it can, else what it cannot.
std::string out_of_reach(int uid, const std::string& binary, const std::string& directory)
{
    int report[2];
    if (pipe(report) != 0)
        return "no pipe for the probe";
    std::string message = "as uid " + std::to_string(uid) + ": ";
    std::string cannot_execute = message + "cannot execute " + binary;
    std::string cannot_enter = message + "cannot enter and write " + directory;
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const std::string* answer = nullptr;
        e2e::RunSetup as_uid;
        as_uid.run_as_uid = uid;
        static const std::string refused = "the uid was refused";
        if (!e2e::detail::limit_child(as_uid))
            answer = &refused;
        else if (access(binary.c_str(), X_OK) != 0)
            answer = &cannot_execute;
        else if (access(directory.c_str(), R_OK | W_OK | X_OK) != 0)
            answer = &cannot_enter;
        if (answer != nullptr && write(report[1], answer->data(), answer->size()) < 0)
            _exit(1);
        _exit(0);
    }
    close(report[1]);
    std::string answer;
    e2e::drain({report[0]}, {&answer});
    close(report[0]);
    if (child < 0 || e2e::wait_for(child) != 0)
        return answer.empty() ? "the probe did not run" : answer;
    return answer;
}

std::vector<std::pair<std::string, std::string>> several_logs(int files, int lines_each)
{
    std::vector<std::pair<std::string, std::string>> logs;
    for (int f = 0; f < files; f++) {
        std::string text;
        for (int i = 0; i < lines_each; i++)
            text += e2e::log_line("198.51.100." + std::to_string((f * 31 + i) % 250),
                                  "GET /f" + std::to_string(f) + "/" + std::to_string(i) + " HTTP/1.1", 200 + i % 5);
        if (f % 3 == 2)
            logs.push_back({"logs/access.log." + std::to_string(f) + ".gz", gzip_util::gzip_member(text)});
        else
            logs.push_back({"logs/access.log." + std::to_string(f), text});
    }
    return logs;
}

// Threads that cannot be started, by a process limit or by an address space too small
// for their stacks: the run goes on with those that did, its output that of one thread.
TEST(ResourceLimits, ThreadsThatCannotStartLeaveTheOutputAsIs)
{
    if (SANITIZED)
        GTEST_SKIP() << "a sanitizer's runtime starts threads of its own, which the process limit refuses";
    // The process limit binds only a user without privileges: as root the child takes
    // another uid, which must reach the binary and the logs wherever the build stands.
    // /tmp is open to all; the folders above the build may not be.
    const bool other_uid = geteuid() == 0;
    e2e::TempDir dir(other_uid ? "/tmp" : std::filesystem::temp_directory_path().string());
    ASSERT_FALSE(dir.path().empty());
    for (const auto& [name, content] : several_logs(6, 3000))
        dir.write(name, content);
    std::filesystem::create_directories(dir.file("export"));
    std::string binary = VARNOTEK_BINARY;
    if (other_uid) {
        binary = dir.file("bin/varnotek");
        std::filesystem::create_directories(dir.file("bin"));
        std::filesystem::copy_file(VARNOTEK_BINARY, binary);
    }
    open_to_all(dir);
    chmod(binary.c_str(), 0755);
    if (other_uid) {
        std::string unreachable = out_of_reach(unprivileged_uid(), binary, dir.file("logs"));
        if (unreachable.empty())
            unreachable = out_of_reach(unprivileged_uid(), binary, dir.file("export"));
        if (!unreachable.empty())
            GTEST_SKIP() << "the unprivileged child cannot run here, " << unreachable;
    }
    const std::vector<std::vector<std::string>> runs = {
        {dir.file("logs"), "-v"},
        {dir.file("logs"), "-f", "--status=201", "-e", dir.file("export/out")},
    };
    static const struct {
        const char* name;
        const char* threads;
        long processes;      // RLIMIT_NPROC, -1: none
        long address_space;  // RLIMIT_AS, -1: none
    } cases[] = {
        {"no second thread", "4", 1, -1},
        {"one second thread of three", "4", 2, -1},
        {"two of fifteen", "16", 3, -1},
        {"1024 threads' stacks in 1.5 GB", "1024", -1, 1536 * MB},
    };
    for (const auto& c : cases) {
        if (c.address_space >= 0 && SANITIZED)
            continue;  // a sanitizer's reservations do not fit any address-space limit
        for (const std::vector<std::string>& args : runs) {
            SCOPED_TRACE(std::string(c.name) + ", " + args[1]);
            std::vector<std::string> argv = {binary};
            argv.insert(argv.end(), args.begin(), args.end());
            reference::ToolRun expected = reference::run_tool(argv);
            e2e::RunSetup setup = with_threads(c.threads);
            setup.binary = binary;
            setup.process_limit = c.processes;
            setup.address_space_limit_bytes = c.address_space;
            if (c.processes >= 0 && other_uid)
                setup.run_as_uid = unprivileged_uid();
            e2e::RunResult run = e2e::run_varnotek(args, setup);
            if (run.status == e2e::SETUP_FAILED)
                GTEST_SKIP() << "the child could not take the limits or an unprivileged uid";
            ASSERT_TRUE(run.out.starts_with(e2e::BANNER)) << "the tool did not run: status " << run.status << "\n"
                                                          << run.err;
            EXPECT_EQ(run.out, expected.out);
            EXPECT_EQ(run.status, expected.status) << run.err;
            EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
            if (expected.export_written) {
                EXPECT_EQ(reference::comparable_export(e2e::read_file(dir.file("export/out.csv"))),
                          reference::comparable_export(expected.export_bytes));
                std::filesystem::remove(dir.file("export/out.csv"));
            }
        }
    }
}

// Whether any line of `out` is an ERROR line about memory.
bool reports_memory(const std::string& out)
{
    size_t start = 0;
    for (size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
        std::string_view line(out.data() + start, end - start);
        if (line.starts_with("ERROR: ") && line.find("Speicher") != std::string_view::npos)
            return true;
        start = end + 1;
    }
    return false;
}

// Address spaces too small for what a run would take, on one thread and many: the run
// is complete, or it ends with the memory ERROR lines and status 1; never with an
// uncaught exception. An export that was not completed leaves the earlier file intact.
TEST(ResourceLimits, MemoryThatCannotBeHadNeverEndsInAnAbort)
{
    if (SANITIZED)
        GTEST_SKIP() << "a sanitizer reserves more address space than any limit here allows";
    e2e::TempDir dir;
    BigLog log;
    if (!make_big_log(dir, 64, log))
        GTEST_SKIP() << "no room for a log of 64 MB and its export in " << dir.path();
    std::string csv = dir.file("out.csv");
    const std::string earlier = "datetime,message\nan earlier export\n";
    static const struct {
        long address_space;
        const char* threads;
    } cases[] = {
        {24 * MB, "1"}, {48 * MB, "1"},  {48 * MB, "16"}, {64 * MB, "4"},
        {80 * MB, "4"}, {96 * MB, "16"}, {128 * MB, "4"}, {128 * MB, "64"},
    };
    for (const auto& c : cases) {
        for (bool exporting : {false, true}) {
            std::string label = std::to_string(c.address_space / MB) + " MB, " + c.threads + " threads" +
                                (exporting ? ", export" : ", summary");
            SCOPED_TRACE(label);
            e2e::RunSetup setup = with_threads(c.threads);
            setup.address_space_limit_bytes = c.address_space;
            std::vector<std::string> args = {log.path};
            if (exporting) {
                dir.write("out.csv", earlier);
                args.insert(args.end(), {"-e", dir.file("out")});
            } else {
                args.insert(args.end(), SUMMARY_FILTER.begin(), SUMMARY_FILTER.end());
            }
            e2e::RunResult run = e2e::run_varnotek(args, setup);
            EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
            ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
            if (run.status == 0) {
                EXPECT_EQ(run.out, exporting ? export_output(log, csv) : summary_output(log));
                if (exporting)
                    expect_full_export(log, csv, label);
            } else {
                EXPECT_TRUE(reports_memory(run.out)) << run.out.substr(0, 3000);
                if (exporting) {
                    EXPECT_EQ(e2e::read_file(csv), earlier);
                }
            }
        }
    }
}

// Reading several files of a directory at once never loses one that one thread reads.
TEST(ResourceLimits, FewOpenFilesLoseNoFileOfADirectory)
{
    if (SANITIZED)
        GTEST_SKIP() << "a sanitizer's runtime opens files of its own, which the descriptor limit refuses";
    e2e::TempDir dir;
    for (int f = 0; f < 200; f++) {
        std::string text =
            e2e::log_line("198.51.100." + std::to_string(f % 250), "GET /f/" + std::to_string(f) + " HTTP/1.1");
        if (f % 4 == 3)
            dir.write("logs/access.log." + std::to_string(f) + ".gz", gzip_util::gzip_member(text + text));
        else
            dir.write("logs/access.log." + std::to_string(f), text);
    }
    std::filesystem::create_directories(dir.file("export"));
    const std::vector<std::vector<std::string>> runs = {
        {dir.file("logs")},
        {dir.file("logs"), "-e", dir.file("export/out")},
    };
    for (const std::vector<std::string>& args : runs) {
        std::vector<std::string> argv = {VARNOTEK_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        reference::ToolRun expected = reference::run_tool(argv);
        for (const char* threads : {"2", "4", "16"}) {
            SCOPED_TRACE(std::string("threads ") + threads + (args.size() > 1 ? ", export" : ", summary"));
            e2e::RunSetup setup = with_threads(threads);
            setup.open_files_limit = 9;
            e2e::RunResult run = e2e::run_varnotek(args, setup);
            EXPECT_EQ(run.out, expected.out);
            EXPECT_EQ(run.status, expected.status) << run.err;
            if (expected.export_written) {
                EXPECT_EQ(reference::comparable_export(e2e::read_file(dir.file("export/out.csv"))),
                          reference::comparable_export(expected.export_bytes));
                std::filesystem::remove(dir.file("export/out.csv"));
            }
        }
    }
}

}  // namespace
