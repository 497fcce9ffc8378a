// The built varnotek on rotations compressed by xz, zstd and bzip2: single paths of
// every kind of name (the first bytes choose the decoder, not the name), files cut
// short, corrupt or followed by garbage, a compressed log through a pipe, and a
// directory of mixed rotations. Fixtures are compressed here with the libraries.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "compress_util.hpp"
#include "e2e_util.hpp"
#include "gzip_util.hpp"

namespace {

using compress_util::bzip2_stream;
using compress_util::xz_stream;
using compress_util::zstd_frame;
using compress_util::zstd_skippable_frame;

std::string log_lines(int count, int first = 0)
{
    std::string text;
    for (int i = first; i < first + count; i++)
        text += e2e::log_line("198.51.100." + std::to_string(i % 250), "GET /page/" + std::to_string(i) + " HTTP/1.1");
    return text;
}

// A zstd frame whose header sets the reserved descriptor bit: refused at once, before
// any byte of it comes out.
std::string bad_zstd_frame(std::string_view content)
{
    std::string frame = zstd_frame(content);
    frame[4] = static_cast<char>(frame[4] | 0x08);
    return frame;
}

// ---------------------------------------------------------------------------
// Expected console text, piece by piece.

using e2e::BANNER;
using e2e::run_end;

std::string decompressed(const std::string& path, int count, const std::string& between = "")
{
    return "INFO: Dekomprimiere Datei: " + path + "\n" + between + " -> " + std::to_string(count) +
           " Einträge aus dieser Datei geladen.\n";
}

std::string read_plain(const std::string& path, int count)
{
    return "INFO: Lade Datei: " + path + "\n  -> " + std::to_string(count) + " Einträge aus dieser Datei geladen.\n";
}

std::string fault(const std::string& path, const std::string& format, const std::string& why)
{
    return "ERROR: Kann Datei '" + path + "' nicht vollständig dekomprimieren (" + format + "): " + why + "!\n";
}

std::string cut_short(const std::string& format)
{
    return "Datei ist unvollständig, der " + format + "-Datenstrom bricht vorzeitig ab";
}

std::string corrupt(const std::string& format)
{
    return "keine gültigen " + format + "-Daten oder beschädigt";
}

std::string trailing_warning(const std::string& path, const std::string& format)
{
    return "WARNING: Ignoriere Daten nach dem Ende des " + format + "-Datenstroms in '" + path + "'\n";
}

// ---------------------------------------------------------------------------

// Each case differs by the file's name and bytes and what the run prints around the
// count line. `between` holds the path placeholder @, replaced by the file's path.
TEST(E2eDecompress, SingleCompressedPaths)
{
    struct Case {
        const char* name;
        std::string file_name;
        std::string bytes;
        bool decompressed;    // INFO: Dekomprimiere (else INFO: Lade, as text)
        std::string between;  // printed before the count line, @ standing for the path
        int entries;
        int status;
    };
    const Case cases[] = {
        {"xz", "access.log.2.xz", xz_stream(log_lines(3)), true, "", 3, 0},
        {"zstd", "access.log.2.zst", zstd_frame(log_lines(4)), true, "", 4, 0},
        {"bzip2", "access.log.2.bz2", bzip2_stream(log_lines(5)), true, "", 5, 0},
        {"xz in two streams", "access.log.3.xz", xz_stream(log_lines(2)) + xz_stream(log_lines(3, 2)), true, "", 5, 0},
        {"zstd after a skippable frame, two frames", "access.log.3.zst",
         zstd_skippable_frame("meta") + zstd_frame(log_lines(1)) + zstd_frame(log_lines(2, 1)), true, "", 3, 0},
        {"bzip2 in two streams", "access.log.3.bz2", bzip2_stream(log_lines(2)) + bzip2_stream(log_lines(2, 2)), true,
         "", 4, 0},
        {"xz named .gz", "access.log.4.gz", xz_stream(log_lines(3)), true, "", 3, 0},
        {"zstd with a plain log's name", "access.log.1", zstd_frame(log_lines(2)), true, "", 2, 0},
        {"bzip2 with any name", "rotated", bzip2_stream(log_lines(1)), true, "", 1, 0},
        {"plain text named .xz", "access.log.5.xz", log_lines(2), false, "", 2, 0},
        {"xz cut short in its second stream", "access.log.6.xz",
         xz_stream(log_lines(5)) + xz_stream(log_lines(5, 5)).substr(0, 10), true, fault("@", "xz", cut_short("xz")), 5,
         1},
        {"zstd with a corrupt second frame", "access.log.6.zst",
         zstd_frame(log_lines(5)) + bad_zstd_frame(log_lines(3)), true, fault("@", "zstd", corrupt("zstd")), 5, 1},
        {"bzip2 cut short in its only block", "access.log.6.bz2", bzip2_stream(log_lines(50)).substr(0, 200), true,
         fault("@", "bzip2", cut_short("bzip2")), 0, 1},
        {"xz with a bad stream header", "access.log.7.xz",
         std::string("\xfd"
                     "7zXZ\0\x00\x05garbage",
                     14),
         true, fault("@", "xz", corrupt("xz")), 0, 1},
        {"garbage after bzip2", "access.log.8.bz2", bzip2_stream(log_lines(2)) + "garbage\n", true,
         trailing_warning("@", "bzip2"), 2, 0},
        {"zeros after xz that are no padding", "access.log.8.xz", xz_stream(log_lines(2)) + std::string(3, '\0'), true,
         trailing_warning("@", "xz"), 2, 0},
        {"xz stream padding", "access.log.9.xz", xz_stream(log_lines(2)) + std::string(8, '\0'), true, "", 2, 0},
        {"zstd made with a 256 MiB window (--long=28)", "access.log.10.zst",
         compress_util::zstd_long_frame(log_lines(3), 28), true, "", 3, 0},
        {"xz after a gzip member keeps the gzip text", "access.log.9.gz",
         gzip_util::gzip_member(log_lines(2)) + xz_stream(log_lines(1)), true, trailing_warning("@", "gzip"), 2, 0},
    };
    for (const Case& c : cases) {
        e2e::TempDir dir;
        std::string path = dir.write(c.file_name, c.bytes);
        std::string between = c.between;
        for (size_t at = between.find('@'); at != std::string::npos; at = between.find('@', at + path.size()))
            between.replace(at, 1, path);
        std::string load = c.decompressed ? decompressed(path, c.entries, between) : read_plain(path, c.entries);
        e2e::RunResult run = e2e::expect_same_as_reference({path});
        EXPECT_EQ(run.out, BANNER + load + run_end(c.entries)) << c.name;
        EXPECT_EQ(run.status, c.status) << c.name;
    }
}

// A pipe cannot be rewound: the bytes read to tell the format must reach the decoder.
TEST(E2eDecompress, CompressedLogThroughAPipe)
{
    for (const std::string& bytes : {xz_stream(log_lines(3)), zstd_frame(log_lines(3)), bzip2_stream(log_lines(3))}) {
        e2e::RunSetup setup;
        setup.stdin_text = bytes;
        e2e::RunResult run = e2e::run_varnotek({"/dev/stdin"}, setup);
        EXPECT_EQ(run.out, BANNER + decompressed("/dev/stdin", 3) + run_end(3)) << bytes.substr(0, 4);
        EXPECT_EQ(run.status, 0);
    }
}

// Every rotation of a mixed directory is read by its content; names with .xz, .zst or
// .bz2 are candidates like .gz ones, error logs among them are still skipped, and one
// damaged file fails the run without stopping the others.
TEST(E2eDecompress, DirectoryOfMixedRotations)
{
    e2e::TempDir dir;
    const std::string& d = dir.path();
    dir.write("access.log", log_lines(2));
    dir.write("access.log.1", zstd_frame(log_lines(1, 10)));
    dir.write("access.log.2.xz", xz_stream(log_lines(3, 20)));
    dir.write("access.log.3.zst", zstd_frame(log_lines(2, 30)));
    dir.write("access.log.4.bz2", bzip2_stream(log_lines(2, 40)) + bzip2_stream(log_lines(2, 42)));
    dir.write("access.log.5.gz", xz_stream(log_lines(2, 50)));
    dir.write(".access.log.6.xz", xz_stream(log_lines(1, 60)));
    dir.write("access.log.7.bz2", bzip2_stream(log_lines(40, 70)).substr(0, 100));
    dir.write("site.zst", zstd_frame(log_lines(1, 80)));
    dir.write("error.log.1.xz", xz_stream("2024/10/09 13:55:36 [error] 1#1: *1 open() failed\n"));
    dir.write("notes.txt", "not a log\n");

    e2e::RunResult run = e2e::expect_same_as_reference({d});
    const std::vector<std::string> blocks = {
        "WARNING: Überspringe Datei ., unerwartete Dateisignatur\n",
        "WARNING: Überspringe Datei .., unerwartete Dateisignatur\n",
        "WARNING: Überspringe Datei error.log.1.xz, vermutlich Errorlog\n"
        "INFO: Error-Logs werden in dieser Version nicht unterstützt.\n",
        read_plain(d + "/access.log", 2),
        decompressed(d + "/access.log.1", 1),
        decompressed(d + "/access.log.2.xz", 3),
        decompressed(d + "/access.log.3.zst", 2),
        decompressed(d + "/access.log.4.bz2", 4),
        decompressed(d + "/access.log.5.gz", 2),
        decompressed(d + "/.access.log.6.xz", 1),
        decompressed(d + "/access.log.7.bz2", 0, fault(d + "/access.log.7.bz2", "bzip2", cut_short("bzip2"))),
        decompressed(d + "/site.zst", 1),
    };
    const std::string tail = "INFO: Insgesamt 9 .log Dateien verarbeitet.\n" + run_end(16);
    // The system lists a directory in any order: each block must be there whole, and
    // nothing else.
    auto lines = [](std::string_view text) { return std::count(text.begin(), text.end(), '\n'); };
    long expected_lines = lines(BANNER) + lines(tail);
    for (const std::string& block : blocks) {
        EXPECT_NE(run.out.find(block), std::string::npos) << block;
        expected_lines += lines(block);
    }
    EXPECT_TRUE(run.out.starts_with(BANNER));
    EXPECT_TRUE(run.out.ends_with(tail)) << run.out;
    EXPECT_EQ(lines(run.out), expected_lines) << run.out;
    EXPECT_EQ(run.status, 1);
}

}  // namespace
