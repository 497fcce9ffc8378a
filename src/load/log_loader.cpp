#include "load/log_loader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "input/byte_source.hpp"
#include "input/decompress.hpp"
#include "load/load_messages.hpp"
#include "load/pipeline.hpp"
#include "load/table_figures.hpp"
#include "load/thread_budget.hpp"
#include "output/csv_export.hpp"
#include "output/csv_row.hpp"
#include "parse/log_entry.hpp"

namespace {

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Only for the progress line: a pipe has no size to show a total of.
uint64_t source_size(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : SIZE_UNKNOWN;
}

// The lines of one file that one thread and many print alike.
void print_file_start(const LoadFile& job, const ReadResult& opened, bool in_directory, int64_t passed_before)
{
    const char* path = job.path.c_str();
    if (job.conf_format != nullptr)
        say_file_format(job.conf_format->name, job.conf_format->place.file, job.conf_format->place.line);
    say_file_start(path, opened.format != FORMAT_NONE);
    begin_file_progress(path, in_directory, passed_before);
}

// What the commit of one file found, for the lines before its count line.
struct FileCommit {
    int64_t count = 0;          // entries of the file
    int64_t lines = 0;          // lines of the file so far, passed-over ones included
    bool cut_short = false;     // its last line broke off and was passed over
    int64_t skipped = 0;        // -k: lines that did not parse, passed over
    int64_t first_skipped = 0;  // the first of them, counted from 1
    uint64_t nul_bytes = 0;     // NUL bytes passed over at line starts
};

// The WARNINGs of what was passed over in a file; each makes the run end with status 1.
bool report_passed_over(const char* path, const FileEnd& end, const FileCommit& file)
{
    if (end.truncated)
        say_truncated_while_read(path, end.bytes_read, end.size_at_open);
    if (file.cut_short)
        say_last_line_cut(path);
    if (file.skipped > 0)
        say_lines_skipped(path, file.skipped, file.first_skipped);
    if (file.nul_bytes > 0)
        say_nul_bytes_skipped(path, file.nul_bytes);
    return end.truncated || file.cut_short || file.skipped > 0 || file.nul_bytes > 0;
}

// Returns 1 when the file was read to its end without a fault and nothing of it was
// passed over, else 0.
int32_t print_file_end(const char* path, const FileEnd& end, const FileCommit& file)
{
    const ReadResult& result = end.result;
    if (result.trailing_bytes)
        say_trailing_data(path, result.format);
    if (result.kind == ReadResult::READ_FAILED)
        say_read_failed(path, result.detail);
    if (result.kind == ReadResult::STREAM_FAILED)
        say_decompress_fault(path, result.format, static_cast<DecompressStatus>(result.detail));
    bool passed_over = report_passed_over(path, end, file);
    say_file_count(file.count, result.format != FORMAT_NONE);
    return result.kind == ReadResult::READ_OK && !passed_over;
}

// ---------------------------------------------------------------------------
// The ordered commit: the finished chunks of a file, in order, become the run's counts,
// growth lines and rows exactly as a load line by line would make them.

enum CommitStatus : int32_t { COMMIT_GOES_ON = 0, COMMIT_FATAL = 1 };

// nginx ends every entry with a line break, so after complete lines a last line without
// one that does not parse is what a cut write leaves (a full disk, a crash that left
// NUL bytes, copytruncate while reading): it is passed over and reported, not taken as
// a wrong format. Alone in its file it proves no cut, so it stays a bad line, unless its
// user agent never closed. With -k a bad line is passed over either way.
CommitStatus commit_bad_line(FileCommit& file, const ChunkOutcome& outcome, const LoadSettings& settings,
                             const LoadFile& job)
{
    int64_t line = file.lines + outcome.lines;
    if (outcome.bad_line_unterminated && (file.lines + outcome.lines - 1 > 0 || outcome.bad_line_cut_in_agent)) {
        file.cut_short = true;
        return COMMIT_GOES_ON;
    }
    if (settings.keep_going) {
        file.skipped += 1;
        if (file.first_skipped == 0)
            file.first_skipped = line;
        return COMMIT_GOES_ON;
    }
    if (outcome.bad_outcome == PARSE_FORMAT_MISMATCH)
        print_format_mismatch(*job.format, outcome.bad_element, outcome.bad_line);
    else
        print_format_error(outcome.bad_outcome, outcome.bad_line);
    say_bad_line_position(line, job.path.c_str());
    // A 16 MiB line is no other format.
    if (!job.format_given && outcome.bad_outcome != PARSE_LINE_TOO_LONG)
        say_other_format_hint();
    return COMMIT_FATAL;
}

void add_counts(FileCommit& file, const FinishedChunk& chunk, LoadTotals& totals)
{
    const ChunkOutcome& outcome = *chunk.outcome;
    // The growth check runs before every line, those that are no entry too.
    if (outcome.entries > 0 || outcome.lines_after_last_entry)
        check_growth_until(totals.entries + outcome.entries - (outcome.lines_after_last_entry ? 0 : 1));
    totals.entries += outcome.entries;
    totals.passed += outcome.passed;
    file.count += outcome.entries;
    if (outcome.skipped > 0 && file.first_skipped == 0)
        file.first_skipped = file.lines + outcome.first_skipped;
    file.skipped += outcome.skipped;
    file.nul_bytes += outcome.nul_bytes + chunk.nul_bytes;
}

CommitStatus commit_chunk(FileCommit& file, const FinishedChunk& chunk, const LoadSettings& settings,
                          const LoadFile& job, LoadTotals& totals)
{
    if (chunk.failed_bytes != 0) {
        print_memory_exhausted(chunk.failed_bytes);
        return COMMIT_FATAL;
    }
    const ChunkOutcome& outcome = *chunk.outcome;
    add_counts(file, chunk, totals);
    if (totals.report != nullptr && outcome.counts != nullptr)
        hand_over_counts(*totals.report, *outcome.counts);
    if (settings.export_rows && outcome.rows_size > 0 && !export_rows({outcome.rows.data, outcome.rows_size})) {
        print_memory_exhausted(outcome.rows_size);
        return COMMIT_FATAL;
    }
    CommitStatus status = COMMIT_GOES_ON;
    if (outcome.bad_outcome != PARSE_OK)
        status = commit_bad_line(file, outcome, settings, job);
    file.lines += outcome.lines;
    return status;
}

// What the progress line needs of a file: its size on disk (0 when a file of a
// directory could not be measured, SIZE_UNKNOWN for a pipe), and whether it is shown by
// its base name.
struct JobShown {
    bool in_directory;
    uint64_t size;
};

// One file, chunk by chunk, in the order the pipeline was given. Returns LOAD_COMPLETE,
// LOAD_INCOMPLETE (a fault that the file's lines report) or LOAD_FATAL.
LoadStatus commit_file_chunks(Pipeline& pipeline, const ReadResult& opened, const LoadFile& job, const JobShown& shown,
                              const LoadSettings& settings, LoadTotals& totals)
{
    if (opened.kind == ReadResult::OPEN_FAILED) {
        (void)end_file(pipeline);
        skip_file_progress(shown.size);
        say_open_failed(job.path.c_str());
        return LOAD_INCOMPLETE;
    }
    totals.files_opened++;
    print_file_start(job, opened, shown.in_directory, totals.passed);
    FileCommit file;
    while (const FinishedChunk* chunk = next_chunk(pipeline)) {
        uint64_t position = chunk->source_position;
        CommitStatus status = commit_chunk(file, *chunk, settings, job, totals);
        release_chunk(pipeline, chunk);
        if (status == COMMIT_FATAL)
            return LOAD_FATAL;
        advance_progress(position, totals.passed);
    }
    FileEnd end = end_file(pipeline);
    return print_file_end(job.path.c_str(), end, file) ? LOAD_COMPLETE : LOAD_INCOMPLETE;
}

// The report lists each file as a source of its own, with the warnings its lines
// printed.
LoadStatus commit_opened_file(Pipeline& pipeline, const ReadResult& opened, const LoadFile& job, const JobShown& shown,
                              const LoadSettings& settings, LoadTotals& totals)
{
    if (totals.report == nullptr)
        return commit_file_chunks(pipeline, opened, job, shown, settings, totals);
    int64_t entries_before = totals.entries;
    int64_t passed_before = totals.passed;
    // Ends the keeping of the file's warnings also when memory runs out in between: the
    // run's last lines must not go into a report that is gone.
    struct KeptWarnings {
        ~KeptWarnings() { keep_said_warnings(nullptr); }
    } kept;
    begin_counted_source(*totals.report, job.path);
    LoadStatus status = commit_file_chunks(pipeline, opened, job, shown, settings, totals);
    end_counted_source(*totals.report, totals.entries - entries_before, totals.passed - passed_before);
    return status;
}

LoadStatus commit_file(Pipeline& pipeline, const LoadFile& job, const JobShown& shown, const LoadSettings& settings,
                       LoadTotals& totals)
{
    ReadResult opened = begin_next_file(pipeline);
    return commit_opened_file(pipeline, opened, job, shown, settings, totals);
}

// A file of the configuration's logs is read by its log's format, any other by the
// run's.
LoadFile make_job(const std::string& path, bool named_gzip, const LoadSettings& settings, const NginxConf* conf)
{
    LoadFile job{path, path.substr(0, SOURCE_FILE_MAX), named_gzip, settings.format, settings.format_given, nullptr};
    const ConfLogFile* file = conf != nullptr ? conf_file_of(conf->files, path.c_str()) : nullptr;
    if (file == nullptr)
        return job;
    int32_t format = conf->logs.logs[static_cast<size_t>(file->log)].format;
    const ConfFormat& named = conf->logs.formats[static_cast<size_t>(format)];
    job.format = named.compiled;
    job.format_given = true;
    job.conf_format = format == 0 ? nullptr : &named;
    return job;
}

// Starts the pipeline for `jobs`; null after printing the memory ERROR.
PipelinePtr start_load(const std::vector<LoadFile>& jobs, const LoadSettings& settings)
{
    // A report's merge threads have their share of the processors.
    int32_t threads = thread_count();
    if (settings.count_report)
        threads = std::max(1, threads - report_merge_threads(threads));
    PipelinePtr pipeline = start_pipeline(jobs, threads, chunk_bytes(), settings);
    if (pipeline == nullptr)
        print_memory_exhausted(sizeof(LoadFile) * jobs.size());
    return pipeline;
}

// ---------------------------------------------------------------------------
// The walk.

std::string join_path(std::string_view directory, std::string_view name)
{
    std::string joined(directory);
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

// Names logrotate gives to rotations compressed by gzip or another compresscmd.
bool has_compressed_name(std::string_view name)
{
    return contains(name, ".gz") || contains(name, ".xz") || contains(name, ".zst") || contains(name, ".bz2");
}

// Whether the first line of the file at `path` (up to its line break or its end) is the
// header of an export, plain or extended. An export written into a log directory is
// the tool's own output: read as a log it could only stop the run at its first line.
// Only a regular file is peeked, so a pipe loses no byte to it; the peek reads no more
// than the longer header's line, so a file of any size costs the same.
bool is_own_export(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status;
    char head[CSV_HEADER_EXTENDED.size()];
    size_t got = 0;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        while (got < sizeof head) {
            ssize_t n = read(fd, head + got, sizeof head - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    std::string_view first(head, got);
    first = first.substr(0, first.find('\n'));
    auto without_break = [](std::string_view header) { return header.substr(0, header.size() - 1); };
    return first == without_break(CSV_HEADER) || first == without_break(CSV_HEADER_EXTENDED);
}

// PLAIN_LOG and GZ_LOG say how a file is read when its first bytes are no compressed
// format's magic: as text, or as gzip (which then reports it as not gzip). The export's
// own temporary file (exporting into the directory being read) is not there for the
// walk, even when verbose: it exists only during an export into that directory, under
// a name no other run shares.
enum EntryKind {
    SKIP_DOTS,
    SKIP_ERROR_LOG,
    NO_LOG_NAME,
    HIDDEN,
    EXPORT_TEMP,
    NOT_REGULAR,
    OWN_EXPORT,
    PLAIN_LOG,
    GZ_LOG
};

bool is_export_temp(const std::string& joined)
{
    struct stat status;
    return stat(joined.c_str(), &status) == 0 && is_export_temp_file(status.st_dev, status.st_ino);
}

// The first rule that fits the entry decides. Only a file that would be read as text
// is peeked for an export's header: one read as gzip never is text.
EntryKind classify_entry(std::string_view name, const std::string& joined)
{
    if (name == "." || name == "..")
        return SKIP_DOTS;
    if (contains(name, "error"))
        return SKIP_ERROR_LOG;
    if (!is_log_file(name) && !has_compressed_name(name)) {
        if (is_export_temp(joined))
            return EXPORT_TEMP;
        return name[0] == '.' ? HIDDEN : NO_LOG_NAME;
    }
    struct stat status;
    if (stat(joined.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return NOT_REGULAR;
    if (is_export_temp_file(status.st_dev, status.st_ino))
        return EXPORT_TEMP;
    if (contains(name, ".gz"))
        return GZ_LOG;
    return is_own_export(joined.c_str()) ? OWN_EXPORT : PLAIN_LOG;
}

// The message of an entry that is not read; false for an entry that is a log file.
// An entry already named by a WARNING gets no DEBUG line besides.
bool print_skipped_entry(EntryKind kind, const char* name)
{
    switch (kind) {
    case SKIP_DOTS:
        say_dots_skipped(name);
        return true;
    case SKIP_ERROR_LOG:
        say_error_log_skipped(name);
        return true;
    case NO_LOG_NAME:
        say_entry_passed_over(name, PASSED_OVER_NO_LOG_NAME);
        return true;
    case HIDDEN:
        say_entry_passed_over(name, PASSED_OVER_HIDDEN);
        return true;
    case EXPORT_TEMP:
        return true;
    case NOT_REGULAR:
        say_not_regular_skipped(name);
        return true;
    case OWN_EXPORT:
        say_own_export_skipped(name);
        return true;
    case PLAIN_LOG:
    case GZ_LOG:
        break;
    }
    return false;
}

struct ListedEntry {
    std::string name;
    std::string joined;
    EntryKind kind;
};

bool is_log(EntryKind kind)
{
    return kind == PLAIN_LOG || kind == GZ_LOG;
}

// The directory read once, in the order the system lists it.
std::vector<ListedEntry> list_directory(DIR* directory, const char* path)
{
    std::vector<ListedEntry> listing;
    while (const dirent* entry = readdir(directory)) {
        std::string joined = join_path(path, entry->d_name);
        EntryKind kind = classify_entry(entry->d_name, joined);
        listing.push_back({entry->d_name, std::move(joined), kind});
    }
    return listing;
}

// A source as the run found it before loading: the run's progress line counts every
// file of every source from its first file on, so each directory is listed once,
// ahead of the load; what it prints stays where the source's turn puts it.
struct SourcePlan {
    const char* path = nullptr;
    bool directory = false;
    bool listed = true;  // a directory that could be opened
    std::vector<ListedEntry> listing;
    std::vector<LoadFile> jobs;
    std::vector<uint64_t> sizes;  // of the jobs, only for the progress line
};

SourcePlan plan_source(const char* path, const LoadSettings& settings, const NginxConf* conf)
{
    SourcePlan plan;
    plan.path = path;
    plan.directory = is_directory(path);
    if (!plan.directory) {
        plan.jobs.push_back(make_job(path, contains(path, ".gz"), settings, conf));
    } else if (DIR* directory = opendir(path)) {
        plan.listing = list_directory(directory, path);
        closedir(directory);
        for (const ListedEntry& entry : plan.listing)
            if (is_log(entry.kind))
                plan.jobs.push_back(make_job(entry.joined, entry.kind == GZ_LOG, settings, conf));
    } else {
        plan.listed = false;
    }
    // A file of a directory that cannot be measured now counts as empty; a source of
    // unknown size (a pipe) leaves the run without a total.
    if (stderr_is_terminal)
        for (const LoadFile& job : plan.jobs) {
            uint64_t size = source_size(job.path.c_str());
            plan.sizes.push_back(plan.directory && size == SIZE_UNKNOWN ? 0 : size);
        }
    else
        plan.sizes.assign(plan.jobs.size(), 0);
    return plan;
}

void start_run_progress(const std::vector<SourcePlan>& plans)
{
    int32_t files = 0;
    uint64_t bytes = 0;
    for (const SourcePlan& plan : plans) {
        files += static_cast<int32_t>(plan.jobs.size());
        for (uint64_t size : plan.sizes)
            bytes = size == SIZE_UNKNOWN || bytes == SIZE_UNKNOWN ? SIZE_UNKNOWN : bytes + size;
    }
    start_progress(files, bytes);
}

// What a directory came to: whether it could be listed, how many files were
// processed, and how loading them ended.
struct DirectoryLoad {
    bool listed = true;
    int32_t files = 0;
    LoadStatus status = LOAD_COMPLETE;
};

DirectoryLoad load_listing(const SourcePlan& plan, const LoadSettings& settings, LoadTotals& totals)
{
    DirectoryLoad load;
    PipelinePtr pipeline;
    if (!plan.jobs.empty() && (pipeline = start_load(plan.jobs, settings)) == nullptr)
        return {true, 0, LOAD_FATAL};
    for (const ListedEntry& entry : plan.listing) {
        if (print_skipped_entry(entry.kind, entry.name.c_str()))
            continue;
        size_t file = static_cast<size_t>(load.files);
        LoadStatus status = commit_file(*pipeline, plan.jobs[file], {true, plan.sizes[file]}, settings, totals);
        load.files += 1;
        if (status == LOAD_FATAL)
            return {true, load.files, LOAD_FATAL};
        if (status == LOAD_INCOMPLETE)
            load.status = LOAD_INCOMPLETE;
    }
    return load;
}

DirectoryLoad load_directory(const SourcePlan& plan, const LoadSettings& settings, LoadTotals& totals)
{
    say_directory_found(plan.path);
    if (!plan.listed) {
        say_directory_unlisted(plan.path);
        return {false, 0, LOAD_INCOMPLETE};
    }
    DirectoryLoad load = load_listing(plan, settings, totals);
    if (load.status == LOAD_FATAL)
        return load;
    if (load.files > 0)
        say_directory_total(load.files);
    else
        say_no_logs_in_directory();
    return load;
}

// A file named as a source is passed over too when it is an export: the user named
// it, but loading it could only end the run at its first line. It is peeked once the
// load has opened it and only when it is read as text, so what the load records of it
// at its open (the size a truncation is measured against) is the file as found; the
// pipeline, which has this one file, is then stopped unread.
LoadStatus load_single_file(const SourcePlan& plan, const LoadSettings& settings, LoadTotals& totals)
{
    const char* path = plan.path;
    say_single_file_found(path);
    PipelinePtr pipeline = start_load(plan.jobs, settings);
    if (pipeline == nullptr)
        return LOAD_FATAL;
    JobShown shown{false, plan.sizes[0]};
    ReadResult opened = begin_next_file(*pipeline);
    if (opened.kind == ReadResult::READ_OK && opened.format == FORMAT_NONE && is_own_export(path)) {
        pipeline.reset();
        totals.files_opened++;
        skip_file_progress(shown.size);
        say_own_export_skipped(path);
        return LOAD_COMPLETE;
    }
    return commit_opened_file(*pipeline, opened, plan.jobs[0], shown, settings, totals);
}

// What one source came to; LOAD_UNLISTED when it is a directory that could not be
// listed. Counts the source into totals.sources_read when it was read.
LoadStatus load_source(const SourcePlan& plan, const LoadSettings& settings, LoadTotals& totals)
{
    int32_t opened_before = totals.files_opened;
    if (!plan.directory) {
        LoadStatus status = load_single_file(plan, settings, totals);
        totals.sources_read += totals.files_opened > opened_before;
        return status;
    }
    DirectoryLoad load = load_directory(plan, settings, totals);
    if (!load.listed)
        return LOAD_UNLISTED;
    totals.sources_read += load.files == 0 || totals.files_opened > opened_before;
    return load.status;
}

}  // namespace

void prepare_interrupt_notices(bool export_run)
{
    for (int signal_number : INTERRUPT_SIGNALS)
        set_interrupt_notice(signal_number, interrupt_notice(signal_number, export_run));
}

namespace {

void print_load_totals(const LoadTotals& totals)
{
    say_load_total(totals.entries);
    print_table_usage();
}

LoadStatus load_planned(const std::vector<SourcePlan>& plans, const LoadSettings& settings, LoadTotals& totals)
{
    LoadStatus status = LOAD_COMPLETE;
    bool listed = false;
    for (const SourcePlan& plan : plans) {
        LoadStatus loaded = load_source(plan, settings, totals);
        if (loaded == LOAD_FATAL)
            return LOAD_FATAL;
        listed |= loaded != LOAD_UNLISTED;
        if (loaded != LOAD_COMPLETE)
            status = LOAD_INCOMPLETE;
    }
    end_progress();  // before the totals: no drawing follows the last file
    if (listed)
        print_load_totals(totals);
    return status;
}

}  // namespace

int32_t is_directory(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

int32_t is_log_file(std::string_view name)
{
    if (name.empty() || name[0] == '.')
        return 0;
    bool named_like_log =
        contains(name, ".log") || contains(name, "access") || contains(name, "combined") || contains(name, "redirect");
    return named_like_log && !contains(name, "error") && !contains(name, ".gz");
}

void read_run_conf(const char* path, const char* root, NginxConf& conf)
{
    conf.logs = read_conf_logs(path, root != nullptr ? root : "");
}

std::vector<std::string> run_variable_names(const char* format_text, const NginxConf* conf)
{
    std::vector<std::string> names;
    if (format_text != nullptr)
        names = format_variable_names(format_text);
    if (conf != nullptr && !conf->logs.refusal.refused())
        for (std::string& name : conf_variable_names(conf->logs))
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
    return names;
}

bool take_nginx_conf(NginxConf& conf, LoadSettings& settings)
{
    if (conf.logs.refusal.refused()) {
        print_conf_refusal(conf.logs);
        return false;
    }
    conf.files = find_conf_files(conf.logs);
    print_conf_logs(conf.logs, conf.files);
    std::vector<std::shared_ptr<LogFormat>> formats = formats_of_logs(conf.logs);
    if (settings.format != nullptr) {
        auto own = std::make_shared<LogFormat>(*settings.format);
        formats.push_back(own);
        settings.format = std::move(own);
    }
    bind_run_formats(formats, settings);
    return true;
}

LoadStatus load_sources(std::span<const char* const> sources, const LoadSettings& settings, LoadTotals& totals,
                        const NginxConf* conf)
{
    prepare_interrupt_notices(settings.export_rows);
    hold_interrupt_guard();
    std::vector<SourcePlan> plans;
    for (const char* source : sources)
        plans.push_back(plan_source(source, settings, conf));
    start_run_progress(plans);
    LoadStatus status = load_planned(plans, settings, totals);
    end_progress();
    release_interrupt_guard();
    return status;
}
