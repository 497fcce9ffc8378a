// The built varnotek on gzip-rotated logs: directories with .gz files among plain logs
// and error logs, single .gz paths, and .gz files that are cut short, padded, made of
// several members or not gzip at all. Fixtures are compressed here with zlib.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_util.hpp"
#include "gzip_util.hpp"

namespace {

std::string gzip(std::string_view content)
{
    return gzip_util::gzip_member(content);
}

// What zlib recovers from a damaged member: the reference for a file cut short.
std::string gunzip_what_can_be(std::string_view gz)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, MAX_WBITS + 16), Z_OK);
    std::string out(1 << 24, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// `count` distinct combined-format lines.
std::string log_lines(int count, int first = 0)
{
    std::string text;
    for (int i = first; i < first + count; i++)
        text += e2e::log_line("198.51.100." + std::to_string(i % 250), "GET /page/" + std::to_string(i) + " HTTP/1.1");
    return text;
}

int complete_lines(std::string_view text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// ---------------------------------------------------------------------------
// Expected console text, piece by piece.

using e2e::BANNER;
using e2e::run_end;

std::string count_line_gz(int count)
{
    return " -> " + std::to_string(count) + " Einträge aus dieser Datei geladen.\n";
}

std::string decompressed(const std::string& path, int count, const std::string& between = "")
{
    return "INFO: Dekomprimiere Datei: " + path + "\n" + between + count_line_gz(count);
}

std::string read_plain(const std::string& path, int count)
{
    return "INFO: Lade Datei: " + path + "\n  -> " + std::to_string(count) + " Einträge aus dieser Datei geladen.\n";
}

std::string skipped_dot(const std::string& name)
{
    return "WARNING: Überspringe Datei " + name + ", unerwartete Dateisignatur\n";
}

std::string skipped_error_log(const std::string& name)
{
    return "WARNING: Überspringe Datei " + name +
           ", vermutlich Errorlog\nINFO: Error-Logs werden in dieser Version nicht unterstützt.\n";
}

std::string fault(const std::string& path, const std::string& why)
{
    return "ERROR: Kann Datei '" + path + "' nicht vollständig dekomprimieren: " + why + "!\n";
}

const std::string CUT_SHORT = "Datei ist unvollständig, der gzip-Datenstrom bricht vorzeitig ab";
const std::string NOT_GZIP = "keine gültigen gzip-Daten oder beschädigt";

std::string trailing_warning(const std::string& path)
{
    return "WARNING: Ignoriere Daten nach dem Ende des gzip-Datenstroms in '" + path + "'\n";
}

std::string directory_end(int files, int total)
{
    return "INFO: Insgesamt " + std::to_string(files) + " .log Dateien verarbeitet.\n" + run_end(total);
}

// A directory run's output cut into the fixed text before the listing, one block per
// directory entry (the system lists them in any order, so they come back sorted), and
// the fixed text from the files-processed line on.
struct Listing {
    std::string before;
    std::vector<std::string> blocks;
    std::string after;
};

Listing split_listing(const std::string& out)
{
    auto begins_block = [](std::string_view line) {
        return line.starts_with("INFO: Lade Datei: ") || line.starts_with("INFO: Dekomprimiere Datei: ") ||
               line.starts_with("WARNING: Überspringe Datei ");
    };
    Listing listing;
    size_t start = 0;
    bool in_blocks = false;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string_view line(out.data() + start, end - start);
        if (line.starts_with("INFO: Insgesamt ")) {
            listing.after = out.substr(start);
            break;
        }
        if (begins_block(line)) {
            in_blocks = true;
            listing.blocks.emplace_back();
        }
        (in_blocks ? listing.blocks.back() : listing.before) += line;
        start = end;
    }
    std::sort(listing.blocks.begin(), listing.blocks.end());
    return listing;
}

void expect_listing(const e2e::RunResult& run, const std::string& before, std::vector<std::string> blocks,
                    const std::string& after)
{
    Listing got = split_listing(run.out);
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(got.before, before);
    EXPECT_EQ(got.blocks, blocks);
    EXPECT_EQ(got.after, after);
}

// ---------------------------------------------------------------------------

TEST(E2eGzip, RotatedDirectoryLoadsPlainAndCompressedLogsAndSkipsErrorLogs)
{
    e2e::TempDir dir;
    const std::string& d = dir.path();
    dir.write("access.log", log_lines(2));
    dir.write("access.log.1", log_lines(1, 10));
    dir.write("access.log.2.gz", gzip(log_lines(3, 20)));
    dir.write("error.log", "2024/10/10 13:55:36 [error] 1#1: *1 open() failed\n");
    dir.write("error.log.1.gz", gzip("2024/10/09 13:55:36 [error] 1#1: *1 open() failed\n"));

    e2e::RunResult run = e2e::expect_same_as_reference({d});
    expect_listing(
        run, BANNER,
        {skipped_dot("."), skipped_dot(".."), read_plain(d + "/access.log", 2), read_plain(d + "/access.log.1", 1),
         decompressed(d + "/access.log.2.gz", 3), skipped_error_log("error.log"), skipped_error_log("error.log.1.gz")},
        directory_end(3, 6));
    EXPECT_EQ(run.status, 0);
}

// A leading dot keeps a name from being read as a plain log, not from being decompressed.
TEST(E2eGzip, HiddenGzipFileInADirectoryIsDecompressed)
{
    e2e::TempDir dir;
    const std::string& d = dir.path();
    dir.write(".access.log.3.gz", gzip(log_lines(4)));
    dir.write(".access.log", log_lines(1));

    e2e::RunResult run = e2e::expect_same_as_reference({d + "/"});
    expect_listing(run, BANNER, {skipped_dot("."), skipped_dot(".."), decompressed(d + "/.access.log.3.gz", 4)},
                   directory_end(1, 4));
    EXPECT_EQ(run.status, 0);
}

// A cut file keeps its complete lines and fails the run; the other logs still load. The
// first file breaks off in mid-line at a member boundary, so the lines it must keep are
// known exactly and the fragment would end the run with a format error if it were
// parsed; the second is cut in the middle of its compressed data.
TEST(E2eGzip, TruncatedGzipFilesInADirectoryKeepTheirCompleteLines)
{
    e2e::TempDir dir;
    const std::string& d = dir.path();
    const std::string fragment = "198.51.100.9 - - [10/Oct/2024:13:5";
    dir.write("access.log.2.gz", gzip(log_lines(5) + fragment) + gzip(log_lines(5, 5)).substr(0, 6));
    const std::string big = gzip(log_lines(20000));
    const std::string cut = big.substr(0, big.size() / 2);
    dir.write("access.log.3.gz", cut);
    const int recoverable = complete_lines(gunzip_what_can_be(cut));
    ASSERT_GT(recoverable, 1000);
    ASSERT_LT(recoverable, 20000);
    dir.write("access.log", log_lines(1));

    e2e::RunResult run = e2e::expect_same_as_reference({d});
    expect_listing(run, BANNER,
                   {skipped_dot("."), skipped_dot(".."), read_plain(d + "/access.log", 1),
                    decompressed(d + "/access.log.2.gz", 5, fault(d + "/access.log.2.gz", CUT_SHORT)),
                    decompressed(d + "/access.log.3.gz", recoverable, fault(d + "/access.log.3.gz", CUT_SHORT))},
                   directory_end(3, 6 + recoverable));
    EXPECT_EQ(run.status, 1);
}

// Single .gz paths: each case differs only by the file's name and bytes and what the run
// must print around the count line.
TEST(E2eGzip, SingleGzipPaths)
{
    const std::string three_members = gzip(log_lines(1)) + gzip(log_lines(5000, 1)) + gzip(log_lines(2, 5001));
    struct Case {
        const char* name;
        std::string file_name;
        std::string bytes;
        bool trailing;          // the trailing-bytes warning before the count line
        std::string fault_why;  // the ERROR line's reason before the count line, if any
        int entries;
        int status;
    };
    const Case cases[] = {
        {"name containing .gz", "app.log.gz.bak", gzip(log_lines(2)), false, "", 2, 0},
        {"three members", "access.log.4.gz", three_members, false, "", 5003, 0},
        {"zero padding after the member", "access.log.5.gz", gzip(log_lines(3)) + std::string(4096, '\0'), true, "", 3,
         0},
        {"garbage after the member", "access.log.6.gz", gzip(log_lines(3)) + "not gzip\n", true, "", 3, 0},
        {"not gzip at all", "x.gz", log_lines(3), false, NOT_GZIP, 0, 1},
        {"empty file", "empty.gz", "", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        e2e::TempDir dir;
        std::string path = dir.write(c.file_name, c.bytes);
        std::string between = c.trailing ? trailing_warning(path) : c.fault_why.empty() ? "" : fault(path, c.fault_why);
        e2e::RunResult run = e2e::expect_same_as_reference({path});
        EXPECT_EQ(run.out, BANNER + decompressed(path, c.entries, between) + run_end(c.entries)) << c.name;
        EXPECT_EQ(run.status, c.status) << c.name;
    }
}

// A non-gzip .gz among good logs fails the run but not the other files.
TEST(E2eGzip, NonGzipFileNamedGzInADirectory)
{
    e2e::TempDir dir;
    const std::string& d = dir.path();
    dir.write("x.gz", log_lines(2));
    dir.write("access.log.1.gz", gzip(log_lines(2)));

    e2e::RunResult run = e2e::expect_same_as_reference({d});
    expect_listing(run, BANNER,
                   {skipped_dot("."), skipped_dot(".."), decompressed(d + "/x.gz", 0, fault(d + "/x.gz", NOT_GZIP)),
                    decompressed(d + "/access.log.1.gz", 2)},
                   directory_end(2, 2));
    EXPECT_EQ(run.status, 1);
}

}  // namespace
