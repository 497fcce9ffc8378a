// gen_logs: writes synthetic nginx access logs in the "combined" format for the
// benchmark. The output is a pure function of the arguments: the random generator is
// our own (xoshiro256**), every distribution is built from integer draws and IEEE
// basic arithmetic, and dates are computed without the C library's locale.
//
//   gen_logs --lines N [--seed S] [--gzip LEVEL] [--start-epoch T] [--zone +HHMM] [--clients C]
//            [--format combined|host|json] --out PATH
//
// --clients C gives line i the IPv4 address 10.0.0.0 + (i mod C) instead of one from the
// pool, so that a log of C lines or more has exactly C distinct clients (C up to 2^28):
// the input that fills the report's client table past its bound.
//
// --format writes the same entries as combined (the same seed gives the same requests,
// times and clients) as another log_format would hold them, so that the format reader
// can be timed against the combined reader on the same work:
//   host  $host $remote_addr - $remote_user [$time_local] "$request" $status
//         $body_bytes_sent "$http_referer" "$http_user_agent"
//   json  escape=json '{"time":"$time_iso8601","remote_addr":"$remote_addr",
//         "remote_user":"$remote_user","request":"$request","status":"$status",
//         "body_bytes_sent":"$body_bytes_sent","request_time":"$request_time",
//         "http_referer":"$http_referer","http_user_agent":"$http_user_agent"}'
// The host and the request time come from a generator of their own, so the combined
// draws stay as they are. Under json the values are written as nginx's JSON escape
// writes the bytes the combined log shows as \xHH, and a "-" for no value as nothing.
//
// PATH "-" is standard output. Exit status: 0 success, 1 write failure, 2 bad arguments.

#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------
// Random numbers

class Rng {
public:
    // The four state words are splitmix64 outputs of four different inputs, and that mix is
    // one-to-one, so at most one word can be zero. The all-zero state, from which xoshiro would
    // yield nothing but zeros, therefore can't arise, not even from seed 0.
    explicit Rng(uint64_t seed)
    {
        for (auto& word : state_) {
            seed += 0x9E3779B97F4A7C15ULL;  // splitmix64 spreads the seed over the state
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }

    // One xoshiro256** step. The result comes from state_[1] as it was before the step, and the
    // xor lines below feed on each other's new values, so their order is part of the sequence.
    // Changing it changes the output of every seed.
    uint64_t next()
    {
        const uint64_t result = rotl(state_[1] * 5, 7) * 9;
        // Saved now because state_[1] is overwritten before this value is mixed into state_[2].
        const uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Uniform in [0, n); n > 0. The modulo bias is below 2^-40 for the sizes used here.
    uint64_t below(uint64_t n) { return next() % n; }
    // Both ends are included: between(1, 3) gives 1, 2 or 3. It needs lo <= hi, and the full
    // 64-bit range won't do, since hi - lo + 1 would wrap to 0 and below() would divide by it.
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
    // The top 53 bits fill a double's mantissa exactly, so the result is a multiple of 2^-53 in
    // [0, 1), with no rounding and 1.0 out of reach.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // True with probability odds / 1,000,000: 2000 means one in 500. It uses up one draw whatever
    // the answer.
    bool per_million(uint64_t odds) { return below(1000000) < odds; }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<uint64_t, 4> state_{};
};

// A choice among items with integer weights.
template <typename T>
class Weighted {
public:
    // Stores running totals beside the values: weights 60, 25, 10, 4, 1 become 60, 85, 95, 99,
    // 100. The sum may be any positive number, because pick() draws below the actual total.
    Weighted(std::initializer_list<std::pair<T, uint32_t>> items)
    {
        for (const auto& [value, weight] : items) {
            total_ += weight;
            values_.push_back(value);
            cumulative_.push_back(total_);
        }
    }
    // Takes the first item whose running total exceeds the draw. With totals 60, 85, 95, 99, 100 a
    // draw of 85 passes the first two and picks the third. The draw is below the last total, so
    // the scan ends inside the vector; an empty list would have a total of 0 and break below().
    const T& pick(Rng& rng) const
    {
        const uint64_t r = rng.below(total_);
        size_t i = 0;
        while (cumulative_[i] <= r)
            ++i;
        return values_[i];
    }

private:
    std::vector<T> values_;
    std::vector<uint64_t> cumulative_;
    uint64_t total_ = 0;
};

// A uniform choice that costs one draw. The array length is part of the result: adding a word or
// path to a table shifts what a given seed picks from it.
template <typename T, size_t N>
const T& any_of(Rng& rng, const std::array<T, N>& items)
{
    return items[rng.below(N)];
}

// ---------------------------------------------------------------------------------
// Line building: appends into a caller-owned buffer with room for the longest line.

class Line {
public:
    // Nothing here checks for space. The caller must provide room for all that is appended,
    // including the full windows that num() and hex() name to to_chars.
    explicit Line(char* p) : p_(p) {}
    char* end() const { return p_; }

    void put(char c) { *p_++ = c; }
    void put(std::string_view s)
    {
        std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
    }
    // 20 digits hold the largest 64-bit value, 18446744073709551615, so to_chars can't run out of
    // room and its error code need not be looked at. All 20 bytes must lie inside the buffer even
    // when v is short.
    void num(uint64_t v) { p_ = std::to_chars(p_, p_ + 20, v).ptr; }
    // Two digits with a leading zero, for v from 0 to 99; a larger v would give a first character
    // beyond '9'.
    void two(unsigned v)
    {
        *p_++ = static_cast<char>('0' + v / 10);
        *p_++ = static_cast<char>('0' + v % 10);
    }
    // Lower case without leading zeros, as IPv6 groups are written; 16 digits are enough for 64
    // bits.
    void hex(uint64_t v) { p_ = std::to_chars(p_, p_ + 16, v, 16).ptr; }
    // Exactly `digits` characters, highest first, with leading zeros: 0x2f with 4 digits is
    // "002f". Bits above the requested digits are dropped.
    void hex_fixed(uint64_t v, int digits)
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (int i = digits - 1; i >= 0; --i)
            *p_++ = kDigits[(v >> (4 * i)) & 15];
    }
    // A byte as nginx's log escaping writes it: \xHH with upper-case hex, for control
    // bytes, '"', '\\' and everything from 0x7F up; other bytes as they are.
    void logged_byte(unsigned char b)
    {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') {
            *p_++ = '\\';
            *p_++ = 'x';
            *p_++ = kDigits[b >> 4];
            *p_++ = kDigits[b & 15];
        } else {
            *p_++ = static_cast<char>(b);
        }
    }

private:
    char* p_;
};

// run() sizes the scratch line and the spare space behind its chunk by this, so a change that lets
// lines grow has to be checked against it.
constexpr size_t kMaxLine = 16384;  // far above the longest line we write (~7 KB)

// ---------------------------------------------------------------------------------
// Time: seconds since the epoch shown as nginx's $time_local, "10/Oct/2024:13:55:36 +0000".

struct Civil {
    int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's algorithm).
Civil civil_from_days(int64_t days)
{
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years that begin in March the leap day is
    // the last day of its year, so the month arithmetic needs no special case for it.
    days += 719468;
    // The 400-year era, rounded down. Plain division truncates toward zero, hence the correction
    // for negative counts: -1 becomes (-1 - 146096) / 146097 = -1, not 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<uint64_t>(days - era * 146097);
    // Year within the era, 0..399. The three terms take out the leap days, so that dividing by 365
    // doesn't drift.
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day within the year that starts on 1 March, 0..365.
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March: 0 is March, 11 is February. For 1970-01-01 doy is 306, which gives
    // mp = 1532 / 153 = 10, January; the day is then 306 - 306 + 1 = 1.
    const uint64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they get 1 added: for
    // 1970-01-01 that is 369 + 1600 + 1.
    const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// Formats epoch seconds in one fixed zone. write() keeps the text of the last local date and
// rebuilds it when the day changes, which pays off because successive log lines mostly fall on the
// same day; write_iso() works the date out on each call and leaves the cache alone.
class TimeFormatter {
public:
    // The offset moves the clock and the zone text is merely printed, so the two must describe the
    // same zone; parse_zone() checks the text and derives the offset from it.
    TimeFormatter(int offset_seconds, std::string zone) : offset_(offset_seconds), zone_(std::move(zone)) {}

    void write(Line& line, int64_t epoch)
    {
        // For 1728568536 and offset 0 this leads to day 20006 and second 50136, which is 13:55:36.
        const int64_t local = epoch + offset_;
        int64_t days = local / 86400;
        int64_t second_of_day = local % 86400;
        // Division truncates toward zero, so a local time before 1970 leaves a negative remainder.
        // Epoch 0 in zone -0100 is -3600: it becomes second 82800 of day -1, 23:00:00 on 31
        // December 1969.
        if (second_of_day < 0) {
            second_of_day += 86400;
            --days;
        }
        if (days != cached_day_)
            update_date(days);
        line.put(date_);
        const auto sod = static_cast<unsigned>(second_of_day);
        line.two(sod / 3600);
        line.put(':');
        line.two(sod / 60 % 60);
        line.put(':');
        line.two(sod % 60);
        line.put(' ');
        line.put(zone_);
    }

    // $time_iso8601: "2024-10-10T13:55:36+00:00".
    void write_iso(Line& line, int64_t epoch) const
    {
        const int64_t local = epoch + offset_;
        int64_t days = local / 86400;
        int64_t second_of_day = local % 86400;
        if (second_of_day < 0) {
            second_of_day += 86400;
            --days;
        }
        const Civil c = civil_from_days(days);
        // The year is written without sign or padding. Start times from parse_args() are not
        // negative, so the earliest local year is 1969.
        line.num(static_cast<uint64_t>(c.year));
        line.put('-');
        line.two(c.month);
        line.put('-');
        line.two(c.day);
        line.put('T');
        const auto sod = static_cast<unsigned>(second_of_day);
        line.two(sod / 3600);
        line.put(':');
        line.two(sod / 60 % 60);
        line.put(':');
        line.two(sod % 60);
        // Splits the five-character zone around a colon: "+0200" becomes "+02:00".
        line.put(zone_.substr(0, 3));
        line.put(':');
        line.put(zone_.substr(3));
    }

private:
    // Rebuilds the cached text, such as "10/Oct/2024:", with the colon that precedes the hour, so
    // that write() can append the time straight after it.
    void update_date(int64_t days)
    {
        static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const Civil c = civil_from_days(days);
        // Larger than the text itself, because num() needs its 20-byte window after the day,
        // month, sign and padding.
        char buf[48];
        Line l(buf);
        l.two(c.day);
        l.put('/');
        l.put(kMonths[c.month - 1]);
        l.put('/');
        if (c.year < 0)
            l.put('-');
        const uint64_t y = static_cast<uint64_t>(c.year < 0 ? -c.year : c.year);
        // Pads the year to four digits, one zero for each power of ten above it: 50 is below 1000
        // and 100 but not below 10, giving "0050".
        for (uint64_t p = 1000; p > 1 && y < p; p /= 10)
            l.put('0');
        l.num(y);
        l.put(':');
        date_.assign(buf, l.end());
        cached_day_ = days;
    }

    int offset_;
    std::string zone_;
    std::string date_;
    // A value no real day count reaches, so the first write() finds a mismatch and builds the
    // date.
    int64_t cached_day_ = INT64_MIN;
};

// ---------------------------------------------------------------------------------
// Vocabulary

constexpr std::array<std::string_view, 48> kWords = {
    "news",    "berlin",   "weather", "recipes", "linux",   "nginx",   "docker",   "garden", "coffee",  "football",
    "python",  "holidays", "bicycle", "kitchen", "camera",  "review",  "download", "manual", "privacy", "pricing",
    "contact", "jobs",     "events",  "travel",  "music",   "hamburg", "shoes",    "winter", "summer",  "security",
    "update",  "release",  "forum",   "support", "tickets", "books",   "laptop",   "phone",  "charger", "battery",
    "museum",  "train",    "airport", "hotel",   "cinema",  "salad",   "pasta",    "bread"};

constexpr std::array<std::string_view, 16> kApiResources = {
    "users",    "orders",  "products", "sessions", "carts",   "invoices", "comments", "tags",
    "messages", "reports", "metrics",  "files",    "devices", "accounts", "events",   "teams"};

constexpr std::array<std::string_view, 10> kSortKeys = {"name",  "date",  "price",   "-created_at", "id",
                                                        "score", "title", "updated", "rank",        "size"};

constexpr std::array<std::string_view, 26> kProbePaths = {
    "/wp-login.php",
    "/wp-admin/",
    "/wp-admin/setup-config.php",
    "/wp-admin/admin-ajax.php",
    "/wp-content/plugins/wp-file-manager/readme.txt",
    "/wp-includes/wlwmanifest.xml",
    "/xmlrpc.php",
    "/.git/config",
    "/.git/HEAD",
    "/.env",
    "/.env.production",
    "/.aws/credentials",
    "/phpmyadmin/index.php",
    "/pma/",
    "/admin/config.php",
    "/cgi-bin/luci/;stok=/locale",
    "/vendor/phpunit/phpunit/src/Util/PHP/eval-stdin.php",
    "/actuator/health",
    "/actuator/env",
    "/server-status",
    "/owa/auth/logon.aspx",
    "/boaform/admin/formLogin",
    "/HNAP1/",
    "/index.php?s=/Index/\\think\\app/invokefunction&function=call_user_func_array",
    "/cgi-bin/../../../../../../etc/passwd",
    "/.DS_Store"};

constexpr std::array<std::string_view, 12> kMiscPaths = {
    "/favicon.ico", "/robots.txt", "/sitemap.xml", "/apple-touch-icon.png",     "/ads.txt", "/manifest.json",
    "/feed/",       "/health",     "/humans.txt",  "/.well-known/security.txt", "/sw.js",   "/browserconfig.xml"};

constexpr std::array<std::string_view, 10> kPages = {"/index.html",           "/about",    "/contact", "/impressum",
                                                     "/datenschutz",          "/products", "/pricing", "/blog/",
                                                     "/docs/getting-started", "/login"};

// Names are kept as the log shows them, so the UTF-8 pair for the umlaut is already in \xHH form.
// json_value() turns it back into its two bytes.
constexpr std::array<std::string_view, 8> kUsers = {"alice",   "bob",   "admin",           "deploy",
                                                    "monitor", "carol", "j\\xC3\\xBCrgen", "svc-backup"};

// Browsers, bots and tools with their weights; the list's skew mimics a small public site.
const Weighted<std::string_view> kAgents = {
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 Safari/537.36",
     1600},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/128.0.0.0 Safari/537.36",
     700},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 "
     "Safari/537.36",
     650},
    {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 Safari/537.36", 250},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 Safari/537.36 "
     "Edg/129.0.0.0",
     550},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:131.0) Gecko/20100101 Firefox/131.0", 450},
    {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:130.0) Gecko/20100101 Firefox/130.0", 160},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:131.0) Gecko/20100101 Firefox/131.0", 120},
    {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", 80},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
     "Safari/605.1.15",
     420},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 "
     "Safari/605.1.15",
     150},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
     "Mobile/15E148 Safari/604.1",
     700},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_6_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 "
     "Mobile/15E148 Safari/604.1",
     300},
    {"Mozilla/5.0 (iPad; CPU OS 17_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 "
     "Mobile/15E148 Safari/604.1",
     90},
    {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 Mobile Safari/537.36",
     800},
    {"Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/26.0 "
     "Chrome/122.0.0.0 Mobile Safari/537.36",
     150},
    {"Mozilla/5.0 (Android 14; Mobile; rv:131.0) Gecko/131.0 Firefox/131.0", 60},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 Safari/537.36 "
     "OPR/114.0.0.0",
     50},
    {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", 500},
    {"Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/129.0.6668.70 Mobile Safari/537.36 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
     250},
    {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", 300},
    {"Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)", 260},
    {"Mozilla/5.0 (compatible; SemrushBot/7~bl; +http://www.semrush.com/bot.html)", 150},
    {"Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)", 90},
    {"Mozilla/5.0 (compatible; GPTBot/1.2; +https://openai.com/gptbot)", 90},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/125.0.0.0 Safari/537.36 "
     "(compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)",
     40},
    {"Uptime-Kuma/1.23.13", 450},
    {"curl/8.5.0", 260},
    {"curl/7.88.1", 80},
    {"python-requests/2.32.3", 230},
    {"Go-http-client/1.1", 220},
    {"Go-http-client/2.0", 50},
    {"Wget/1.21.3", 30},
    {"Prometheus/2.54.1", 60},
    {"-", 450},
};

// The inner quotes are stored as \x22, so these can go between the quotes of a combined line
// without ending the field early. Under json the same text comes out with \" instead.
constexpr std::array<std::string_view, 4> kQuotedAgents = {
    "Mozilla/5.0 (compatible; \\x22scanner\\x22/1.0)", "() { :; }; /bin/bash -c \\x22echo vulnerable\\x22",
    "\\x22><script>alert(1)</script>", "Mozilla/5.0 \\x22Windows NT 10.0\\x22 Chrome"};

// ---------------------------------------------------------------------------------
// Client addresses

// A pool of a few thousand addresses from documentation and private ranges, shuffled so
// that the frequent head mixes all ranges.
std::vector<std::string> make_ipv4_pool(Rng& rng)
{
    // Ends up with 3062 entries: 254 from each of the three documentation ranges and 2300 private
    // ones. The private ones are random and not checked for repeats; a repeated address is simply
    // seen a little more often.
    std::vector<std::string> pool;
    auto add = [&pool](unsigned a, unsigned b, unsigned c, unsigned d) {
        char buf[40];  // room for the widest to_chars window, not just "255.255.255.255"
        Line l(buf);
        l.num(a);
        l.put('.');
        l.num(b);
        l.put('.');
        l.num(c);
        l.put('.');
        l.num(d);
        pool.emplace_back(buf, l.end());
    };
    for (unsigned d = 1; d < 255; ++d) {
        add(192, 0, 2, d);
        add(198, 51, 100, d);
        add(203, 0, 113, d);
    }
    // Draws in separate statements: C++ leaves the order of argument evaluation open.
    auto draw = [&rng](uint64_t lo, uint64_t hi) { return static_cast<unsigned>(rng.between(lo, hi)); };
    for (int i = 0; i < 2300; ++i) {
        const unsigned range = i < 1500 ? 0 : i < 2000 ? 1 : 2;
        // The last range has a fixed second octet and takes no draw for it, so its addresses use
        // two draws instead of three.
        const unsigned b = range == 0 ? draw(0, 255) : range == 1 ? draw(16, 31) : 168;
        const unsigned c = draw(0, 255);
        const unsigned d = draw(1, 254);
        add(range == 0 ? 10 : range == 1 ? 172 : 192, b, c, d);
    }
    // Fisher-Yates from the back. The order matters because skewed_index() favours low positions.
    // The pool must not be empty, or size() - 1 would wrap around.
    for (size_t i = pool.size() - 1; i > 0; --i)
        std::swap(pool[i], pool[rng.below(i + 1)]);
    return pool;
}

// Addresses in 2001:db8::/32 in the compressed forms nginx logs (RFC 5952).
std::vector<std::string> make_ipv6_pool(Rng& rng)
{
    std::vector<std::string> pool;
    // The longest address here takes 38 characters; the rest leaves room for the 16-byte window
    // hex() needs at the last group.
    char buf[64];
    for (int i = 0; i < 500; ++i) {
        Line l(buf);
        l.put("2001:db8:");
        switch (rng.below(3)) {
        case 0:  // a server-like address
            // The second colon completes the "::", as in "2001:db8::1f". Groups in all three forms
            // are drawn from 1 up, so none is zero and there is no further run to shorten.
            l.put(':');
            l.hex(rng.between(1, 0xffff));
            break;
        case 1:  // a subnet with a short host part
            l.hex(rng.between(1, 0xffff));
            l.put(':');
            l.hex(rng.between(1, 0xffff));
            l.put("::");
            l.hex(rng.between(1, 0xffff));
            break;
        default:  // a privacy address: all eight groups set
            // Six groups follow the two of the prefix, which makes eight, so no "::" may appear.
            for (int g = 0; g < 6; ++g) {
                l.hex(rng.between(1, 0xffff));
                if (g < 5)
                    l.put(':');
            }
            break;
        }
        pool.emplace_back(buf, l.end());
    }
    return pool;
}

// A skewed rank: P(rank < k) = (k/n)^(1/3), so the top 1% of the pool sends ~20%.
size_t skewed_index(Rng& rng, size_t n)
{
    const double u = rng.unit();
    // Cubing pulls the draw toward 0: u = 0.5 in a pool of 3062 gives 0.125 * 3062, index 382, so
    // half of the draws land in the first eighth. As u is below 1 the index stays below n; an
    // empty pool would still give 0, which is no valid index.
    return static_cast<size_t>(u * u * u * static_cast<double>(n));
}

// ---------------------------------------------------------------------------------
// Requests

enum class Kind { Root, Page, Static, Api, Search, Probe, Misc, Long, Download };

// Download is left out on purpose of the draw: write_regular() sets it for the huge responses
// alone. The weights add up to 9820, so a Long request is about 1.2% of what is drawn here.
const Weighted<Kind> kKinds = {
    {Kind::Root, 600},   {Kind::Page, 1400}, {Kind::Static, 3500}, {Kind::Api, 2150},
    {Kind::Search, 500}, {Kind::Probe, 250}, {Kind::Misc, 1300},   {Kind::Long, 120},
};

// The weights add up to 10000, so each is a share in hundredths of a percent: GET is 80%. The
// method is drawn first and kind_for() then chooses a matching kind of URL.
const Weighted<std::string_view> kMethods = {
    {"GET", 8000}, {"POST", 1000},  {"HEAD", 450},    {"OPTIONS", 200},
    {"PUT", 150},  {"DELETE", 120}, {"PROPFIND", 50}, {"PATCH", 30},
};

const Weighted<std::string_view> kProtocols = {
    {"HTTP/1.1", 7400},
    {"HTTP/2.0", 2100},
    {"HTTP/1.0", 500},
};

// One to three words joined by '+', which may repeat, and in one case of twenty a percent-encoded
// non-ASCII word at the end: "berlin+hotel+caf%C3%A9".
void search_terms(Line& l, Rng& rng)
{
    const uint64_t n = rng.between(1, 3);
    for (uint64_t i = 0; i < n; ++i) {
        if (i)
            l.put('+');
        l.put(any_of(rng, kWords));
    }
    if (rng.below(20) == 0)
        l.put("+caf%C3%A9");
}

// Base64-looking characters, the shape of tracking payloads and exploit attempts.
void base64ish(Line& l, Rng& rng, size_t n)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // One 64-bit draw serves ten characters at 6 bits each, with 4 bits left over, which keeps
    // multi-kilobyte payloads cheap. The remainder costs one draw per character: 25 characters
    // take 2 + 5 draws.
    while (n >= 10) {
        uint64_t bits = rng.next();
        for (int i = 0; i < 10; ++i, bits >>= 6)
            l.put(kAlphabet[bits & 63]);
        n -= 10;
    }
    for (; n > 0; --n)
        l.put(kAlphabet[rng.below(64)]);
}

// Writes the request target for a kind. write_referrer() uses it too, for the path of a page on
// the own site. How many draws it takes depends on the kind and on the branches, so any change
// here shifts everything the same generator yields afterwards.
void write_url(Line& l, Rng& rng, Kind kind)
{
    switch (kind) {
    case Kind::Root:
        l.put('/');
        break;
    case Kind::Page:
        // A third of the page views go to blog posts such as "/blog/2024/07/garden-camera.html",
        // the others to the short fixed list.
        if (rng.below(3) == 0) {
            l.put("/blog/2024/");
            l.two(static_cast<unsigned>(rng.between(1, 12)));
            l.put('/');
            l.put(any_of(rng, kWords));
            l.put('-');
            l.put(any_of(rng, kWords));
            l.put(".html");
        } else {
            l.put(any_of(rng, kPages));
        }
        break;
    case Kind::Static:
        switch (rng.below(5)) {
        case 0:
            l.put("/static/js/app.");
            // Four hex digits allow 65536 different names, so these paths repeat far sooner than
            // the eight-digit ones below. This sets how many distinct URLs a long log holds.
            l.hex_fixed(rng.below(0x10000), 4);
            l.put(".js");
            break;
        case 1:
            l.put("/static/css/main.");
            l.hex_fixed(rng.below(0x100000000ULL), 8);
            l.put(".css");
            break;
        case 2:
            l.put("/images/");
            l.put(any_of(rng, kWords));
            l.put('-');
            l.num(rng.between(1, 400));
            // Non-zero in two cases of three, so .jpg is twice as frequent as .webp.
            l.put(rng.below(3) ? ".jpg" : ".webp");
            break;
        case 3:
            l.put("/static/js/vendor.");
            l.hex_fixed(rng.below(0x100000000ULL), 8);
            l.put(".chunk.js");
            break;
        default:
            l.put("/assets/fonts/inter-var.woff2?v=3.19");
            break;
        }
        break;
    case Kind::Api:
        l.put(rng.below(4) ? "/api/v1/" : "/api/v2/");
        l.put(any_of(rng, kApiResources));
        // Two thirds address a single item and, independently, half carry a query, so all four
        // combinations occur, up to "/api/v1/users/42?page=3&sort=date".
        if (rng.below(3)) {
            l.put('/');
            l.num(rng.between(1, 99999));
        }
        if (rng.below(2) == 0) {
            l.put("?page=");
            l.num(rng.between(1, 40));
            l.put("&sort=");
            l.put(any_of(rng, kSortKeys));
        }
        break;
    case Kind::Search:
        l.put("/search?q=");
        search_terms(l, rng);
        if (rng.below(2)) {
            l.put("&page=");
            l.num(rng.between(1, 9));
        }
        break;
    case Kind::Probe:
        l.put(any_of(rng, kProbePaths));
        break;
    case Kind::Misc:
        l.put(any_of(rng, kMiscPaths));
        break;
    case Kind::Long:
        if (rng.below(2)) {
            l.put("/api/v1/collect?v=2&d=");
        } else {
            l.put("/search?q=");
            search_terms(l, rng);
            l.put("&state=");
        }
        {
            // 1 to 6 KB, shorter ones more often.
            const uint64_t extra = rng.below(5121);
            // The second draw is bounded by the first, which favours short payloads: the range is
            // 1024 to 6144 characters but the average is about 2300.
            base64ish(l, rng, 1024 + rng.below(extra + 1));
        }
        break;
    case Kind::Download:
        l.put("/downloads/backup-2024-");
        l.two(static_cast<unsigned>(rng.between(1, 12)));
        l.put(".tar");
        break;
    }
}

// Request lines a server sees from port scanners and broken clients, with the status
// and size nginx logs for them.
struct OddRequest {
    std::string_view request;  // empty view: random TLS handshake bytes
    unsigned status;
    unsigned bytes;
};

// The weights add up to 100, so they read as percentages of the odd lines. Two entries are markers
// for write_odd() and not literal text: the empty view asks for random handshake bytes, and the
// pair of quotes stands for a request field with nothing in it.
const Weighted<OddRequest> kOddRequests = {
    {{"", 400, 157}, 40},    // TLS ClientHello sent to a plain-text port
    {{"-", 408, 0}, 20},     // connection closed before a request line
    {{"\"\"", 400, 0}, 15},  // an empty request line
    {{"SSH-2.0-Go", 400, 157}, 10},
    {{"MGLNDD_203.0.113.7_443", 400, 157}, 5},
    {{"PRI * HTTP/2.0", 400, 157}, 5},
    {{"\\x00\\x00\\x00\\x00\\x00\\x00", 400, 157}, 5},
};

void tls_handshake(Line& l, Rng& rng)
{
    // This prefix is already in logged form and is copied as it is; the random bytes after it go
    // through logged_byte(), so printable ones appear as themselves and the rest as \xHH.
    l.put("\\x16\\x03\\x01\\x02\\x00\\x01\\x00\\x01\\xFC\\x03\\x03");
    const uint64_t n = rng.between(16, 64);
    for (uint64_t i = 0; i < n; ++i)
        l.logged_byte(static_cast<unsigned char>(rng.below(256)));
}

// ---------------------------------------------------------------------------------
// Status and size

const Weighted<unsigned> kStatusGeneral = {
    {200, 7750}, {304, 250}, {301, 300}, {302, 350}, {404, 330}, {403, 120}, {400, 110}, {401, 200},
    {500, 110},  {502, 60},  {503, 50},  {499, 90},  {429, 60},  {201, 120}, {204, 60},
};
// Static files get far more 304 answers than the general table gives (17% against about 2.5%), and
// they are the one source of 206.
const Weighted<unsigned> kStatusStatic = {
    {200, 7900},
    {304, 1700},
    {404, 250},
    {206, 150},
};
const Weighted<unsigned> kStatusProbe = {
    {404, 8400}, {403, 800}, {301, 350}, {200, 250}, {400, 200},
};

// The status depends on the kind, so the kind must be settled first. Each path costs exactly one
// draw.
unsigned pick_status(Rng& rng, Kind kind)
{
    switch (kind) {
    case Kind::Static:
        return kStatusStatic.pick(rng);
    case Kind::Probe:
        return kStatusProbe.pick(rng);
    default:
        return kStatusGeneral.pick(rng);
    }
}

// Roughly log-normal: log2(size) is a sum of uniform draws, the mantissa uniform.
uint64_t lognormalish(Rng& rng, unsigned base, unsigned terms, unsigned spread)
{
    // The exponent starts at base and gains 0..spread for each term. With 8, 3, 3 it runs from 8
    // to 17: draws of 1, 2 and 2 give 13, so a size from 8192 to 16383. The exponent must stay
    // below 64 for the shift.
    unsigned e = base;
    for (unsigned i = 0; i < terms; ++i)
        e += static_cast<unsigned>(rng.below(spread + 1));
    const uint64_t lo = uint64_t{1} << e;
    return lo + rng.below(lo);
}

uint64_t pick_bytes(Rng& rng, Kind kind, unsigned status, bool head)
{
    // An answer to HEAD has no body, so this comes before the status is looked at and takes no
    // draw.
    if (head)
        return 0;
    // Answers without a body are 0 bytes, and redirects and errors take a few fixed sizes. What is
    // left for the kind to decide is success: 200, 201 and 206.
    switch (status) {
    case 304:
    case 204:
    case 499:
        return 0;
    case 301:
        return rng.below(2) ? 162 : 169;
    case 302:
        return rng.below(2) ? 138 : 145;
    case 400:
        return rng.below(2) ? 150 : 157;
    case 401:
        return rng.below(2) ? 179 : 581;
    case 403:
        return 153;
    case 404:
        // Two thirds of the 404 answers have the fixed size, the others one from 548 to 3547
        // bytes.
        return rng.below(3) ? 153 : 548 + rng.below(3000);
    case 429:
        return 169;
    case 500:
        return 177;
    case 502:
        return 157;
    case 503:
        return 197;
    default:
        break;
    }
    switch (kind) {
    case Kind::Static:
        return lognormalish(rng, 8, 3, 3);  // 256 B .. 256 KB, median ~10 KB
    case Kind::Api:
        return lognormalish(rng, 5, 3, 3);  // 32 B .. 32 KB
    case Kind::Misc:
        // 64 B .. 8 KB: the exponent runs from 6 to 12.
        return lognormalish(rng, 6, 2, 3);
    default:
        return lognormalish(rng, 9, 2, 3);  // pages: 512 B .. 32 KB
    }
}

// ---------------------------------------------------------------------------------
// The other layouts

// The names a server of a small site answers to, for $host.
const Weighted<std::string_view> kHosts = {
    {"example.com", 60}, {"www.example.com", 25}, {"api.example.com", 10}, {"static.example.com", 4}, {"localhost", 1},
};

// The value of a hex digit in either case, or -1 for any other character, which lets json_value()
// use one function both to test and to decode.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A value of the combined line as escape=json writes it: each \xHH back to its byte,
// then '"', '\\' and the bytes below 0x20 escaped as nginx's JSON escape does; "-"
// (no value) as nothing.
void json_value(Line& l, std::string_view logged)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // This applies when the whole value is "-", so the odd request logged as "-" also becomes an
    // empty string.
    if (logged == "-")
        return;
    for (size_t i = 0; i < logged.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up don't turn negative and pass for control characters
        // in the b < 0x20 test.
        auto b = static_cast<unsigned char>(logged[i]);
        // The length test comes first, so a backslash near the end is not read past. A backslash
        // that doesn't start \xHH, as in the "\think\app" probe path, remains one backslash and is
        // escaped below.
        if (b == '\\' && i + 3 < logged.size() && logged[i + 1] == 'x' && hex_value(logged[i + 2]) >= 0 &&
            hex_value(logged[i + 3]) >= 0) {
            b = static_cast<unsigned char>(hex_value(logged[i + 2]) * 16 + hex_value(logged[i + 3]));
            // With the loop's own step this passes all four characters of the escape.
            i += 3;
        }
        switch (b) {
        case '"':
            l.put("\\\"");
            break;
        case '\\':
            l.put("\\\\");
            break;
        case '\n':
            l.put("\\n");
            break;
        case '\r':
            l.put("\\r");
            break;
        case '\t':
            l.put("\\t");
            break;
        case '\b':
            l.put("\\b");
            break;
        case '\f':
            l.put("\\f");
            break;
        default:
            if (b < 0x20) {
                l.put("\\u00");
                l.put(kDigits[b >> 4]);
                l.put(kDigits[b & 15]);
            } else {
                // Everything else goes out as one raw byte, including those from 0x7F up. The pair
                // \xC3\xBC is UTF-8 again, but random handshake bytes need not form valid UTF-8,
                // and a reader of the json layout has to cope with that.
                l.put(static_cast<char>(b));
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// The generator proper

enum class Layout { Combined, Host, Json };

// What the command line asks for. parse_args() fills it and insists on --lines and --out; the
// other members keep the defaults given here.
struct Options {
    Layout layout = Layout::Combined;
    uint64_t lines = 0;
    uint64_t seed = 1;
    // Empty means plain output. That differs from level 0, which still writes a gzip stream but
    // without compressing.
    std::optional<int> gzip_level;
    int64_t start_epoch = 1728568536;  // 10/Oct/2024:13:55:36 +0000
    // Goes together with `zone`: the offset shifts the time, the text is printed beside it. Set
    // both or neither.
    int zone_offset = 0;
    std::string zone = "+0000";
    std::string out;
    uint64_t clients = 0;  // 0: addresses from the pool
};

// The values of the combined line just written, as views into it (as logged there:
// escaped, "-" for none), and its time.
struct Fields {
    // The views hold until the buffer that line() wrote to is used again, so they must be read
    // before the next line is made.
    std::string_view client, user, request, status, bytes, referrer, agent;
    int64_t epoch = 0;
};

std::string_view span(const char* from, const char* to)
{
    return {from, static_cast<size_t>(to - from)};
}

// Produces the log one line at a time. line() draws a combined entry from rng_ and notes in
// fields_ where each value lies; line_as() either writes that entry directly or builds another
// layout around it. Lines must be requested in order, because the clock and both generators move
// on with each one.
class Generator {
public:
    explicit Generator(const Options& o)
        : rng_(o.seed), time_(o.zone_offset, o.zone), epoch_(o.start_epoch), clients_(o.clients),
          extras_(o.seed ^ 0x686F73742F6A736FULL)
    {
        // The pools take their draws before the first line, IPv4 first, and do so even when
        // --clients makes them unused. Swapping the two would change the output of every seed.
        ipv4_ = make_ipv4_pool(rng_);
        ipv6_ = make_ipv6_pool(rng_);
    }

    // Writes line number `index` (from 0) at p; returns the end, after the newline.
    char* line(char* p, uint64_t index)
    {
        Line l(p);
        // At least one body over 2^31 bytes per million lines, and rare ones besides.
        const bool huge = index % 1000000 == 4321 || rng_.per_million(10);
        // Huge takes precedence over odd, since an odd request has no place for a large size. On a
        // huge line && skips this draw, so such a line uses fewer of them.
        const bool odd = !huge && rng_.per_million(2000);

        write_client(l, index);
        l.put(" [");
        time_.write(l, epoch_);
        // Recorded before the clock moves on in the next statement; write_json() needs the time of
        // this line, not of the following one.
        fields_.epoch = epoch_;
        // Advances 0, 1 or 2 seconds, one on average, so times never go backwards and neighbouring
        // lines often share a second.
        epoch_ += static_cast<int64_t>(rng_.below(3));
        l.put("] ");

        if (odd) {
            write_odd(l);
        } else {
            write_regular(l, huge);
        }
        l.put('\n');
        return l.end();
    }

    // Line number `index` in the layout: the combined line first (into `scratch`, room
    // for the longest line), then its values as the layout writes them, at p.
    char* line_as(Layout layout, char* p, char* scratch, uint64_t index)
    {
        // The default layout is written straight to its destination, with no detour through
        // scratch.
        if (layout == Layout::Combined)
            return line(p, index);
        // The full combined line is made for the other layouts as well, so rng_ takes the same
        // draws and the entries match across formats.
        const char* end = line(scratch, index);
        Line l(p);
        if (layout == Layout::Host) {
            l.put(kHosts.pick(extras_));
            l.put(' ');
            // The copied span includes the newline that line() appended, which is why no newline
            // is added here as it is for json.
            l.put(span(scratch, end));
            return l.end();
        }
        // Reads the views in fields_, which point into scratch, so p and scratch must be separate
        // buffers.
        write_json(l);
        l.put('\n');
        return l.end();
    }

private:
    void write_client(Line& l, uint64_t index)
    {
        // The pattern used for all fields: remember where the value starts, write it, then keep
        // the span in between.
        const char* from = l.end();
        if (clients_ != 0) {
            uint64_t address = 0x0A000000 + index % clients_;
            l.num(address >> 24);
            l.put('.');
            l.num((address >> 16) & 0xFF);
            l.put('.');
            l.num((address >> 8) & 0xFF);
            l.put('.');
            l.num(address & 0xFF);
        } else if (rng_.below(10) == 0) {
            // One client in ten is IPv6. Both pools are sampled with the same skew, so a few
            // addresses in each make a large share of the requests.
            l.put(ipv6_[skewed_index(rng_, ipv6_.size())]);
        } else {
            l.put(ipv4_[skewed_index(rng_, ipv4_.size())]);
        }
        fields_.client = span(from, l.end());
        l.put(" - ");
        from = l.end();
        l.put(rng_.below(50) == 0 ? any_of(rng_, kUsers) : std::string_view("-"));
        fields_.user = span(from, l.end());
    }

    void write_json(Line& l)
    {
        l.put("{\"time\":\"");
        // Uses the time saved by line(), because epoch_ already belongs to the next line. Address,
        // status and size consist of digits, letters, dots and colons, so they are copied without
        // passing through json_value().
        time_.write_iso(l, fields_.epoch);
        l.put("\",\"remote_addr\":\"");
        l.put(fields_.client);
        l.put("\",\"remote_user\":\"");
        json_value(l, fields_.user);
        l.put("\",\"request\":\"");
        json_value(l, fields_.request);
        l.put("\",\"status\":\"");
        l.put(fields_.status);
        l.put("\",\"body_bytes_sent\":\"");
        l.put(fields_.bytes);
        l.put("\",\"request_time\":\"");
        // Most answers within a few milliseconds, some after seconds.
        const uint64_t ms = extras_.below(10) == 0 ? extras_.below(30000) : extras_.below(40);
        // Seconds, a dot and exactly three digits for the milliseconds: 1234 becomes "1.234" and 7
        // becomes "0.007". One answer in ten is drawn from up to 30 seconds, the others stay below
        // 40 ms.
        l.num(ms / 1000);
        l.put('.');
        l.two(static_cast<unsigned>(ms % 1000 / 10));
        l.put(static_cast<char>('0' + ms % 10));
        l.put("\",\"http_referer\":\"");
        json_value(l, fields_.referrer);
        l.put("\",\"http_user_agent\":\"");
        json_value(l, fields_.agent);
        l.put("\"}");
    }

    void write_odd(Line& l)
    {
        const OddRequest& r = kOddRequests.pick(rng_);
        l.put('"');
        const char* from = l.end();
        // Empty means handshake bytes and the pair of quotes means nothing at all, so that the
        // quotes around the field end up as "". Any other text is already in logged form and is
        // copied.
        if (r.request.empty()) {
            tls_handshake(l, rng_);
        } else if (r.request != "\"\"") {
            l.put(r.request);
        }
        fields_.request = span(from, l.end());
        l.put('"');
        l.put(' ');
        from = l.end();
        l.num(r.status);
        fields_.status = span(from, l.end());
        l.put(' ');
        from = l.end();
        l.num(r.bytes);
        fields_.bytes = span(from, l.end());
        l.put(" \"-\" \"-\"");
        // These views refer to a string literal and not to the line; it lives as long as the
        // program, so they can't go stale.
        fields_.referrer = fields_.agent = "-";
    }

    void write_regular(Line& l, bool huge)
    {
        // The draws below run in a fixed order: method, kind, URL, protocol, status, size,
        // referrer, agent. Reordering them gives a different log for the same seed. A huge line
        // sets method, kind and status itself and skips those draws.
        const std::string_view method = huge ? std::string_view("GET") : kMethods.pick(rng_);
        const Kind kind = huge ? Kind::Download : kind_for(method);
        l.put('"');
        const char* from = l.end();
        l.put(method);
        l.put(' ');
        write_url(l, rng_, kind);
        l.put(' ');
        l.put(kProtocols.pick(rng_));
        fields_.request = span(from, l.end());
        l.put("\" ");

        const unsigned status = huge ? 200 : pick_status(rng_, kind);
        // A huge size lies between 2^31 + 1 and 2^33, so it never fits a signed 32-bit integer,
        // and in about two thirds of the cases not an unsigned one either.
        const uint64_t bytes = huge ? (uint64_t{1} << 31) + 1 + rng_.below(uint64_t{6} << 30)
                                    : pick_bytes(rng_, kind, status, method == "HEAD");
        from = l.end();
        l.num(status);
        fields_.status = span(from, l.end());
        l.put(' ');
        from = l.end();
        l.num(bytes);
        fields_.bytes = span(from, l.end());
        l.put(" \"");
        from = l.end();
        write_referrer(l, kind);
        fields_.referrer = span(from, l.end());
        l.put("\" \"");
        from = l.end();
        // One regular line in a thousand has an agent with escaped quotes in it, to make a parser
        // meet \x22 inside a quoted field.
        l.put(rng_.per_million(1000) ? any_of(rng_, kQuotedAgents) : kAgents.pick(rng_));
        fields_.agent = span(from, l.end());
        l.put('"');
    }

    // What a method is sent to: writes go to the API (and to login forms of scanners),
    // WebDAV probing to the root, the rest anywhere.
    Kind kind_for(std::string_view method)
    {
        if (method == "PUT" || method == "DELETE" || method == "PATCH")
            return Kind::Api;
        if (method == "OPTIONS")
            return rng_.below(5) ? Kind::Api : Kind::Root;
        if (method == "PROPFIND")
            return rng_.below(2) ? Kind::Root : Kind::Probe;
        if (method == "POST") {
            // 60% go to the API, 10% to probe paths and 30% to any kind. The draw from kKinds
            // happens in that last case alone.
            const uint64_t r = rng_.below(10);
            return r < 6 ? Kind::Api : r < 7 ? Kind::Probe : kKinds.pick(rng_);
        }
        return kKinds.pick(rng_);
    }

    void write_referrer(Line& l, Kind kind)
    {
        // Drawn before the kind is looked at, so probes use it up too although they have no
        // referrer. Of the others 58% have none, 28% come from the own site, 9% from a search, 3%
        // from another site and 2% from an app.
        const uint64_t r = rng_.below(100);
        if (kind == Kind::Probe || r < 58) {
            l.put('-');
        } else if (r < 86) {
            l.put("https://example.com");
            // Limited to Page and Root, so a referrer never carries one of the multi-kilobyte
            // targets and a line holds at most one of them.
            write_url(l, rng_, rng_.below(2) ? Kind::Page : Kind::Root);
        } else if (r < 95) {
            l.put("https://www.example.org/search?q=");
            search_terms(l, rng_);
        } else if (r < 98) {
            l.put("https://example.net/");
        } else {
            l.put("android-app://com.google.android.gm/");
        }
    }

    // The single source for everything in the combined line. One draw more or less anywhere
    // changes all that follows, for every seed.
    Rng rng_;
    TimeFormatter time_;
    // The time of the next line to be written, in seconds since the epoch.
    int64_t epoch_;
    uint64_t clients_;
    std::vector<std::string> ipv4_;
    std::vector<std::string> ipv6_;
    Rng extras_;  // what only the other layouts write: hosts, request times
    Fields fields_;
};

// ---------------------------------------------------------------------------------
// Output

class Sink {
public:
    // Virtual because run() destroys the sink through a pointer to this base.
    virtual ~Sink() = default;
    virtual bool write(const char* data, size_t size) = 0;
    virtual bool finish() = 0;  // flushes and closes; false on any failure
};

// Owns the file it is given, except standard output, which it flushes but doesn't close.
class FileSink : public Sink {
public:
    explicit FileSink(FILE* f) : file_(f) {}
    ~FileSink() override
    {
        // Closes the file when the sink is dropped before finish(), as happens after a failed
        // write.
        if (file_ && file_ != stdout)
            std::fclose(file_);
    }
    // A short count is a failure. Success can just mean that the bytes reached the stdio buffer,
    // so an error such as a full disk may first show up in finish().
    bool write(const char* data, size_t size) override { return std::fwrite(data, 1, size, file_) == size; }
    bool finish() override
    {
        FILE* f = file_;
        // Cleared before closing, because the file is gone after fclose() even if that fails, and
        // the destructor must not close it a second time.
        file_ = nullptr;
        if (f == stdout)
            return std::fflush(f) == 0 && !std::ferror(f);
        return std::fclose(f) == 0;
    }

private:
    FILE* file_;
};

// Compresses what it is given into a 1 MiB buffer and passes each filling on to a FileSink. After
// the first failure ok_ stays false and later writes return at once.
class GzipSink : public Sink {
public:
    GzipSink(FILE* f, int level) : file_(f), out_(1 << 20)
    {
        // Zeroed allocator members tell zlib to use its own malloc and free.
        std::memset(&z_, 0, sizeof z_);
        // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead
        // of its own.
        ok_ = deflateInit2(&z_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        // Kept apart from ok_, which can turn false later: after a failed write the zlib state
        // still has to be released.
        initialized_ = ok_;
    }
    ~GzipSink() override
    {
        if (initialized_)
            deflateEnd(&z_);
    }
    bool write(const char* data, size_t size) override { return ok_ && pump(data, size, Z_NO_FLUSH); }
    bool finish() override
    {
        const bool done = ok_ && pump(nullptr, 0, Z_FINISH);
        // finish() stands on the left so that the file is closed even when compression failed;
        // with the operands swapped, && would skip it.
        return file_.finish() && done;
    }

private:
    bool pump(const char* data, size_t size, int flush)
    {
        // zlib declares its input pointer without const but doesn't write through it.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        // zlib counts in 32 bits, so a single call must stay below 4 GiB; run() passes little more
        // than 4 MiB.
        z_.avail_in = static_cast<uInt>(size);
        int rc;
        do {
            z_.next_out = reinterpret_cast<Bytef*>(out_.data());
            z_.avail_out = static_cast<uInt>(out_.size());
            // A completely filled buffer means more output may be waiting, so the loop goes round
            // again. If nothing was left, deflate reports Z_BUF_ERROR and produces no bytes; that
            // is no failure, and the loop ends. With Z_FINISH it goes on until Z_STREAM_END, when
            // the trailer is out.
            rc = deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR)
                return ok_ = false;
            const size_t have = out_.size() - z_.avail_out;
            if (have && !file_.write(out_.data(), have))
                return ok_ = false;
        } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        return true;
    }

    FileSink file_;
    std::vector<char> out_;
    z_stream z_;
    bool ok_ = false;
    bool initialized_ = false;
};

// ---------------------------------------------------------------------------------
// Command line

constexpr const char* kUsage =
    "usage: gen_logs --lines N [--seed S] [--gzip LEVEL] [--start-epoch T] [--zone +HHMM] [--clients C] "
    "[--format combined|host|json] --out PATH\n";

template <typename T>
bool parse_number(std::string_view s, T& value)
{
    // The whole text must be the number: "12x", an empty value and one too large for T are
    // refused, and so is "+5", as from_chars takes no plus sign. On a false return `value` may
    // already have been changed.
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// "+0200" -> 7200 seconds; "-0530" -> -19800.
bool parse_zone(std::string_view s, int& offset)
{
    // Exactly a sign and four digits. TimeFormatter relies on this length when it splits the text
    // for the ISO form.
    if (s.size() != 5 || (s[0] != '+' && s[0] != '-'))
        return false;
    for (size_t i = 1; i < 5; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    const int hours = (s[1] - '0') * 10 + (s[2] - '0');
    const int minutes = (s[3] - '0') * 10 + (s[4] - '0');
    if (hours > 14 || minutes > 59)
        return false;
    // Set after all checks, so a refused zone leaves the offset as it was.
    offset = (s[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
}

// Reads the arguments as pairs of option and value. Anything unknown, incomplete or out of range
// yields nullopt, and main() then prints the usage. An option given twice takes its last value.
std::optional<Options> parse_args(int argc, char** argv)
{
    Options o;
    bool have_lines = false;
    bool have_out = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;  // every option takes a value
        // Taken as the value whatever it looks like, even if it begins with two dashes.
        const std::string_view value = argv[++i];
        if (arg == "--lines") {
            if (!parse_number(value, o.lines))
                return std::nullopt;
            have_lines = true;
        } else if (arg == "--seed") {
            if (!parse_number(value, o.seed))
                return std::nullopt;
        } else if (arg == "--gzip") {
            int level = 0;
            if (!parse_number(value, level) || level < 0 || level > 9)
                return std::nullopt;
            o.gzip_level = level;
        } else if (arg == "--start-epoch") {
            // Up to the end of year 9999, so that the year keeps four digits.
            if (!parse_number(value, o.start_epoch) || o.start_epoch < 0 || o.start_epoch > 253402300799 - 200000000)
                return std::nullopt;
        } else if (arg == "--zone") {
            if (!parse_zone(value, o.zone_offset))
                return std::nullopt;
            o.zone = std::string(value);
        } else if (arg == "--clients") {
            // 0 is refused because Options uses it to mean the address pool.
            if (!parse_number(value, o.clients) || o.clients == 0 || o.clients > (uint64_t{1} << 28))
                return std::nullopt;
        } else if (arg == "--format") {
            if (value == "combined")
                o.layout = Layout::Combined;
            else if (value == "host")
                o.layout = Layout::Host;
            else if (value == "json")
                o.layout = Layout::Json;
            else
                return std::nullopt;
        } else if (arg == "--out") {
            if (value.empty())
                return std::nullopt;
            o.out = std::string(value);
            have_out = true;
        } else {
            return std::nullopt;
        }
    }
    if (!have_lines || !have_out)
        return std::nullopt;
    return o;
}

// Returns null for one reason, that the file couldn't be opened; errno then tells why. An existing
// file is truncated. A problem in setting up zlib shows later, at the first write or at finish().
std::unique_ptr<Sink> open_sink(const Options& o)
{
    FILE* f = stdout;
    if (o.out != "-") {
        f = std::fopen(o.out.c_str(), "wb");
        if (!f)
            return nullptr;
    }
    // Must come before anything is written to the stream, as setvbuf() demands.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    if (o.gzip_level)
        return std::make_unique<GzipSink>(f, *o.gzip_level);
    return std::make_unique<FileSink>(f);
}

int fail(const Options& o, const char* what)
{
    // Saved first, since fprintf() may change errno. It is 0 when no system call failed, for
    // example after a zlib error, hence the fallback text.
    const int err = errno;
    std::fprintf(stderr, "gen_logs: %s %s: %s\n", what, o.out == "-" ? "standard output" : o.out.c_str(),
                 err ? std::strerror(err) : "unknown error");
    return 1;
}

int run(const Options& o)
{
    // Cleared so that fail() doesn't report a leftover value from before the run.
    errno = 0;
    std::unique_ptr<Sink> sink = open_sink(o);
    if (!sink)
        return fail(o, "cannot open");

    Generator gen(o);
    constexpr size_t kChunk = 4 << 20;
    // A new line starts while fewer than kChunk bytes are in use, so it may begin at the last byte
    // of the chunk; the extra kMaxLine gives it room to finish there.
    std::vector<char> buffer(kChunk + kMaxLine);
    std::vector<char> scratch(kMaxLine);
    char* const begin = buffer.data();
    char* p = begin;
    for (uint64_t i = 0; i < o.lines; ++i) {
        p = gen.line_as(o.layout, p, scratch.data(), i);
        if (static_cast<size_t>(p - begin) >= kChunk) {
            // Returning early is enough for cleanup: the sink's destructor closes the file and
            // releases zlib. What was already written stays on disk.
            if (!sink->write(begin, static_cast<size_t>(p - begin)))
                return fail(o, "cannot write");
            p = begin;
        }
    }
    // The last, partly filled chunk. p equals begin if there were no lines or the final one
    // happened to trigger a write.
    if (p != begin && !sink->write(begin, static_cast<size_t>(p - begin)))
        return fail(o, "cannot write");
    // Has to be checked, as buffered data and the gzip trailer are written here and can still
    // fail.
    if (!sink->finish())
        return fail(o, "cannot write");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = parse_args(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return run(*options);
}
