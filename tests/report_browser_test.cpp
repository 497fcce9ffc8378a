// The report page in a real browser: Debian's chromium, headless, opens the page of a
// report whose every text an attacker chose. The DOM it builds must hold the page's own
// elements and attributes only, in the page's order (a value that broke out of its
// text would add or close one), with every hostile value as text; and its screenshot
// must be a page of the window's size that shows something. Skipped, with the reason,
// where chromium is not installed or cannot start at all.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "output/report_html.hpp"
#include "report_fixture.hpp"
#include "support/exec_argv.hpp"

namespace {

using e2e::read_file;
using e2e::TempDir;

// Every run is bounded, so that a browser that hangs fails the test instead of holding
// it: timeout(1) ends it after 15 seconds, killed 3 seconds later if it lingers. The
// three runs stay inside the minute CTest gives a test.
constexpr const char* BROWSER_DEADLINE = "15";
constexpr const char* BROWSER_KILL_AFTER = "3";
constexpr int WINDOW_WIDTH = 1200;
constexpr int WINDOW_HEIGHT = 900;

std::string find_in_path(const std::string& program)
{
    const char* path = getenv("PATH");
    std::string dirs = path == nullptr ? "/usr/bin:/bin" : path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        end = end == std::string::npos ? dirs.size() : end;
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

struct BrowserRun {
    int status = -1;  // the exit status; 128 + signal
    std::string out;
    std::string err;
};

// chromium headless on file://page with `mode` (--dump-dom, --screenshot=…), its home
// and profile in `dir`, standard input empty.
BrowserRun run_browser(const std::string& browser, const TempDir& dir, const std::string& page,
                       const std::vector<std::string>& mode)
{
    std::vector<std::string> words = {"timeout",
                                      "-k",
                                      BROWSER_KILL_AFTER,
                                      BROWSER_DEADLINE,
                                      browser,
                                      "--headless",
                                      "--no-sandbox",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--disable-extensions",
                                      "--user-data-dir=" + dir.file("profile")};
    words.insert(words.end(), mode.begin(), mode.end());
    words.push_back("file://" + page);
    std::vector<char*> argv = exec_argv(words);
    std::string home = dir.file("home");
    std::string out_path = dir.file("browser.out");
    std::string err_path = dir.file("browser.err");
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        mkdir(home.c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        setenv("XDG_CACHE_HOME", home.c_str(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    BrowserRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

std::string tail(const std::string& text)
{
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// ---------------------------------------------------------------------------
// PNG, read plainly: the header's size, and the pixels of an 8-bit RGB or RGBA image
// without interlacing (what chromium writes), its rows unfiltered.

uint32_t big_endian(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t channels = 0;
    std::vector<unsigned char> pixels;  // rows of width * channels bytes
    std::string fault;                  // why it could not be read; empty when it was
};

int paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = std::abs(p - a);
    int pb = std::abs(p - b);
    int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

bool unfilter(Image& image, const std::vector<unsigned char>& data)
{
    size_t stride = image.width * image.channels;
    if (data.size() != image.height * (stride + 1))
        return false;
    image.pixels.assign(image.height * stride, 0);
    for (size_t y = 0; y < image.height; y++) {
        unsigned char filter = data[y * (stride + 1)];
        const unsigned char* in = &data[y * (stride + 1) + 1];
        unsigned char* row = &image.pixels[y * stride];
        const unsigned char* up = y > 0 ? &image.pixels[(y - 1) * stride] : nullptr;
        for (size_t x = 0; x < stride; x++) {
            int a = x >= image.channels ? row[x - image.channels] : 0;
            int b = up != nullptr ? up[x] : 0;
            int c = up != nullptr && x >= image.channels ? up[x - image.channels] : 0;
            int predicted = filter == 0   ? 0
                            : filter == 1 ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                                          : paeth(a, b, c);
            if (filter > 4)
                return false;
            row[x] = static_cast<unsigned char>(in[x] + predicted);
        }
    }
    return true;
}

Image read_png(const std::string& bytes)
{
    Image image;
    if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        image.fault = "no PNG header";
        return image;
    }
    image.width = big_endian(bytes, 16);
    image.height = big_endian(bytes, 20);
    int depth = static_cast<unsigned char>(bytes[24]);
    int colour = static_cast<unsigned char>(bytes[25]);
    int interlace = static_cast<unsigned char>(bytes[28]);
    image.channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
    if (depth != 8 || image.channels == 0 || interlace != 0) {
        image.fault = "a PNG of another kind: depth " + std::to_string(depth) + ", colour " + std::to_string(colour);
        return image;
    }
    std::string compressed;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        uint32_t length = big_endian(bytes, at);
        if (at + 12 + length > bytes.size())
            break;
        if (bytes.compare(at + 4, 4, "IDAT") == 0)
            compressed.append(bytes, at + 8, length);
        at += 12 + length;
    }
    std::vector<unsigned char> data(image.height * (image.width * image.channels + 1));
    uLongf size = data.size();
    if (uncompress(data.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
        size != data.size() || !unfilter(image, data))
        image.fault = "its pixel data does not inflate to the image's size";
    return image;
}

// ---------------------------------------------------------------------------

std::vector<std::string> start_tags(const report_fixture::Markup& markup)
{
    std::vector<std::string> names;
    for (const report_fixture::Tag& tag : markup.tags)
        if (tag.name[0] != '/')
            names.push_back(tag.name);
    return names;
}

TEST(ReportBrowser, TheHostilePageRendersAsTextOnly)
{
    std::string browser = find_in_path("chromium");
    if (browser.empty())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/install-deps --for-tests installs it)";
    if (find_in_path("timeout").empty())
        GTEST_SKIP() << "timeout(1) is missing: the browser could not be bounded";
    TempDir dir;
    // A page of the browser's own kind first: where even that fails, the browser cannot
    // run here at all, and that is no fault of the report.
    std::string probe = dir.write("probe.html", "<!DOCTYPE html><html><body><p>ok</p></body></html>");
    BrowserRun probed = run_browser(browser, dir, probe, {"--dump-dom"});
    if (probed.status != 0 || probed.out.find("<p>ok</p>") == std::string::npos)
        GTEST_SKIP() << "chromium is installed but renders nothing here (status " << probed.status
                     << "): " << tail(probed.err);

    std::string written = report_html(report_fixture::hostile_report());
    std::string page = dir.write("report.html", written);
    BrowserRun dumped = run_browser(browser, dir, page, {"--dump-dom"});
    ASSERT_EQ(dumped.status, 0) << tail(dumped.err);
    report_fixture::Markup dom = report_fixture::read_markup(dumped.out);
    ASSERT_FALSE(dom.tags.empty()) << tail(dumped.err);
    for (const report_fixture::Tag& tag : dom.tags) {
        EXPECT_TRUE(report_fixture::is_page_element(tag.name)) << "an element from the log: " << tag.name;
        for (const auto& [name, value] : tag.attributes) {
            EXPECT_TRUE(report_fixture::is_page_attribute(name)) << "an attribute from the log: " << name;
            EXPECT_EQ(report_fixture::lower(value).find("javascript:"), std::string::npos) << value;
        }
    }
    EXPECT_EQ(start_tags(dom), start_tags(report_fixture::read_markup(written)))
        << "the browser built the page's elements, no more and no fewer";
    for (const auto* values : {&report_fixture::hostile_urls(), &report_fixture::hostile_agents(),
                               &report_fixture::hostile_clients(), &report_fixture::hostile_run_texts()})
        for (const auto& value : *values)
            EXPECT_NE(dom.text.find(value.shown), std::string::npos) << "not shown as text: " << value.shown;
    EXPECT_NE(dumped.out.find("content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\""),
              std::string::npos);

    std::string shot = dir.file("shot.png");
    BrowserRun shown = run_browser(
        browser, dir, page,
        {"--screenshot=" + shot, "--window-size=" + std::to_string(WINDOW_WIDTH) + "," + std::to_string(WINDOW_HEIGHT),
         "--hide-scrollbars"});
    ASSERT_EQ(shown.status, 0) << tail(shown.err);
    Image image = read_png(read_file(shot));
    ASSERT_TRUE(image.fault.empty()) << image.fault;
    EXPECT_EQ(image.width, static_cast<uint32_t>(WINDOW_WIDTH));
    EXPECT_EQ(image.height, static_cast<uint32_t>(WINDOW_HEIGHT));
    // Not blank: text, rules and the chart's colours. The 2xx green of the bars and the
    // legend is drawn as given.
    std::set<uint32_t> colours;
    size_t ink = 0;
    bool green = false;
    for (size_t i = 0; i + image.channels <= image.pixels.size(); i += image.channels) {
        uint32_t r = image.pixels[i];
        uint32_t g = image.pixels[i + 1];
        uint32_t b = image.pixels[i + 2];
        colours.insert(r << 16 | g << 8 | b);
        ink += r + g + b < 3 * 200;
        green = green || (r == 0x2e && g == 0x7d && b == 0x32);
    }
    EXPECT_GE(colours.size(), 8u) << "a page of " << colours.size() << " colour(s)";
    EXPECT_GT(ink, static_cast<size_t>(WINDOW_WIDTH) * WINDOW_HEIGHT / 200) << "hardly anything drawn";
    EXPECT_TRUE(green) << "the chart's bars are not on the screenshot";
}

// The page the tool itself writes of a log an attacker wrote: URLs, agents and a
// referrer (in a filter value, the page's only place for one) carrying markup, a
// script URL, UTF-8 and a byte that is no UTF-8. Read, counted and written by the
// binary, the page still holds the page's own elements only, each value as text.
TEST(ReportBrowser, ThePageOfAHostileLogRendersAsTextOnly)
{
    std::string browser = find_in_path("chromium");
    if (browser.empty() || find_in_path("timeout").empty())
        GTEST_SKIP() << "chromium or timeout(1) is not installed (scripts/install-deps --for-tests installs them)";
    TempDir dir;
    std::string probe = dir.write("probe.html", "<!DOCTYPE html><html><body><p>ok</p></body></html>");
    BrowserRun probed = run_browser(browser, dir, probe, {"--dump-dom"});
    if (probed.status != 0 || probed.out.find("<p>ok</p>") == std::string::npos)
        GTEST_SKIP() << "chromium is installed but renders nothing here: " << tail(probed.err);

    const std::vector<std::string> urls = {"/<script>alert(1)</script>", "/a</svg><svg onload=alert(2)>",
                                           "/caf\xc3\xa9?q=\xff\xfe", "javascript:alert(3)"};
    const std::vector<std::string> agents = {"\\x22><img src=x onerror=alert(4)>", "<iframe src=javascript:alert(5)>"};
    std::string log;
    for (size_t i = 0; i < 12; i++)
        log += "203.0.113." + std::to_string(i % 3) + " - - [10/Oct/2024:1" + std::to_string(i % 4) +
               ":55:36 +0000] \"GET " + urls[i % urls.size()] + " HTTP/1.1\" " + (i % 2 ? "404" : "200") +
               " 12 \"javascript:alert(6)\" \"" + agents[i % agents.size()] + "\"\n";
    std::string source = dir.write("access.log", log);
    std::string page = dir.file("report.html");
    e2e::RunResult run =
        e2e::run_varnotek({source, "--report=html:" + page, "-f", "--referrer=!<a href=javascript:alert(7)>x</a>"}, {});
    ASSERT_EQ(run.status, 0) << run.out;
    std::string written = read_file(page);
    BrowserRun dumped = run_browser(browser, dir, page, {"--dump-dom"});
    ASSERT_EQ(dumped.status, 0) << tail(dumped.err);
    report_fixture::Markup dom = report_fixture::read_markup(dumped.out);
    ASSERT_FALSE(dom.tags.empty());
    for (const report_fixture::Tag& tag : dom.tags) {
        EXPECT_TRUE(report_fixture::is_page_element(tag.name)) << "an element from the log: " << tag.name;
        for (const auto& [name, value] : tag.attributes) {
            EXPECT_TRUE(report_fixture::is_page_attribute(name)) << "an attribute from the log: " << name;
            EXPECT_EQ(report_fixture::lower(value).find("javascript:"), std::string::npos) << value;
        }
    }
    EXPECT_EQ(start_tags(dom), start_tags(report_fixture::read_markup(written)));
    for (const std::string& shown :
         {std::string("/<script>alert(1)</script>"), std::string("/a</svg><svg onload=alert(2)>"),
          std::string("/caf\xc3\xa9?q="), std::string("<iframe src=javascript:alert(5)>"),
          std::string("<a href=javascript:alert(7)>x</a>")})
        EXPECT_NE(dom.text.find(shown), std::string::npos) << "not shown as text: " << shown;
}

}  // namespace
