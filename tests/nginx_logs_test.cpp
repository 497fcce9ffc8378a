// A real nginx's access logs through the tool: the same requests, odd ones among them,
// written by nginx in every format of the harness; the combined and the main log then
// load line for line, and each CSV row holds what its request sent, as nginx logged it.
// What nginx does with the odd requests is nginx's behaviour (1.22, Debian's package),
// pinned beside each case: it is what a log of a real server holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "nginx_harness.hpp"
#include "output/csv_row.hpp"
#include "parse/log_entry.hpp"
#include "reference_csv.hpp"

namespace {

std::string base64(const std::string& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned chunk = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            chunk |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            chunk |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(chunk >> 18) & 63];
        out += digits[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[chunk & 63] : '=';
    }
    return out;
}

// An HTTP/1.1 request whose connection ends after its answer.
std::string http(const std::string& request_line, const std::string& headers = "Host: logs.test\r\n",
                 const std::string& body = "")
{
    return request_line + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

// The start of a TLS ClientHello, as a client that took the port for HTTPS sends it.
const std::string TLS_HELLO("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\x5a\x9f\x00\x2b\xe1", 16);

// A request and what nginx's combined log holds of it, field by field; the CSV columns
// hold the same, cut to the tool's limits.
struct Case {
    nginx::Request request;
    bool logged;  // false: nginx writes no line for it
    int status;
    std::string method;  // as the tool reads it from the logged request
    std::string url_path;
    std::string protocol;
    std::string user = "-";
    std::string referrer = "-";
    std::string agent = "-";
    std::string forwarded = "-";
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {{"plain", http("GET / HTTP/1.1", "Host: logs.test\r\nUser-Agent: curl/8.5.0\r\n")},
         true,
         200,
         "GET",
         "/",
         "HTTP/1.1",
         "-",
         "-",
         "curl/8.5.0"},
        {{"query and referrer",
          http("GET /index.html?q=1&x=2 HTTP/1.1",
               "Host: www.logs.test\r\nReferer: https://logs.test/\r\n"
               "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n")},
         true,
         200,
         "GET",
         "/index.html?q=1&x=2",
         "HTTP/1.1",
         "-",
         "https://logs.test/",
         "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"},
        {{"post", http("POST /login HTTP/1.1",
                       "Host: LOGS.test:8080\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: 11\r\n",
                       "user=a&pw=b")},
         true,
         200,
         "POST",
         "/login",
         "HTTP/1.1"},
        {{"head 1.0", "HEAD /head HTTP/1.0\r\n\r\n"}, true, 200, "HEAD", "/head", "HTTP/1.0"},
        // A raw blank in the target is refused, yet the whole line is logged.
        {{"blank", http("GET /a b HTTP/1.1")}, true, 400, "GET", "/a b", "HTTP/1.1"},
        // The default escape writes '"', '\\', bytes below 0x20 and from 0x7f up as \xHH.
        {{"quotes", http("GET /q\"uote\"?x=\"1\" HTTP/1.1")},
         true,
         200,
         "GET",
         "/q\\x22uote\\x22?x=\\x221\\x22",
         "HTTP/1.1"},
        {{"backslash", http("GET /back\\slash HTTP/1.1")}, true, 200, "GET", "/back\\x5Cslash", "HTTP/1.1"},
        {{"utf-8", http("GET /caf\xc3\xa9/\xe2\x82\xac HTTP/1.1")},
         true,
         200,
         "GET",
         "/caf\\xC3\\xA9/\\xE2\\x82\\xAC",
         "HTTP/1.1"},
        // Control bytes in the target are refused; the logged line keeps them, escaped.
        {{"control bytes", http("GET /c\x01\x1f"
                                "d HTTP/1.1")},
         true,
         400,
         "GET",
         "/c\\x01\\x1Fd",
         "HTTP/1.1"},
        {{"delete byte", http("GET /d\x7f HTTP/1.1")}, true, 400, "GET", "/d\\x7F", "HTTP/1.1"},
        {{"high bytes", http("GET /h\x80\xfe\xff HTTP/1.1")}, true, 200, "GET", "/h\\x80\\xFE\\xFF", "HTTP/1.1"},
        // A line past the 8 KB header buffer is refused with 414 and logged as far as
        // the buffer reached: its first 8192 bytes, so without the protocol.
        {{"8 KB target", http("GET /" + std::string(8191, 'a') + " HTTP/1.1")},
         true,
         414,
         "GET",
         ("/" + std::string(8191, 'a')).substr(0, 8192 - std::string("GET ").size()),
         ""},
        {{"7 KB target", http("GET /" + std::string(7000, 'b') + " HTTP/1.1")},
         true,
         200,
         "GET",
         "/" + std::string(7000, 'b'),
         "HTTP/1.1"},
        // A one-word line is no request line to nginx (400); the tool keeps it whole.
        {{"HELP", "HELP\r\n"}, true, 400, "ATYPICAL", "HELP", ""},
        {{"quit", "quit\r\n"}, true, 400, "ATYPICAL", "quit", ""},
        // TLS on the plain port: the record's bytes are the logged request.
        {{"tls handshake", TLS_HELLO},
         true,
         400,
         "ATYPICAL",
         "\\x16\\x03\\x01\\x00\\xA5\\x01\\x00\\x00\\xA1\\x03\\x03Z\\x9F\\x00+\\xE1",
         ""},
        // $remote_user is the Basic user whatever the password, blanks kept.
        {{"user with blank",
          http("GET /private HTTP/1.1", "Host: logs.test\r\nAuthorization: Basic " + base64("a b:pw") + "\r\n")},
         true,
         200,
         "GET",
         "/private",
         "HTTP/1.1",
         "a b"},
        {{"user with quote",
          http("GET /private HTTP/1.1", "Host: logs.test\r\nAuthorization: Basic " + base64("o\"k\\x:pw") + "\r\n")},
         true,
         200,
         "GET",
         "/private",
         "HTTP/1.1",
         "o\\x22k\\x5Cx"},
        {{"forwarded list",
          http("GET /fw HTTP/1.1", "Host: logs.test\r\nX-Forwarded-For: 203.0.113.7, 198.51.100.2, 10.0.0.1\r\n")},
         true,
         200,
         "GET",
         "/fw",
         "HTTP/1.1",
         "-",
         "-",
         "-",
         "203.0.113.7, 198.51.100.2, 10.0.0.1"},
        {{"forwarded one", http("GET /fw HTTP/1.1", "Host: logs.test\r\nX-Forwarded-For: 2001:db8::1\r\n")},
         true,
         200,
         "GET",
         "/fw",
         "HTTP/1.1",
         "-",
         "-",
         "-",
         "2001:db8::1"},
        {{"odd agent", http("GET /ua HTTP/1.1", "Host: logs.test\r\nUser-Agent: ua \"q\" \\ \xc3\xa4 \x01\r\n")},
         true,
         200,
         "GET",
         "/ua",
         "HTTP/1.1",
         "-",
         "-",
         "ua \\x22q\\x22 \\x5C \\xC3\\xA4 \\x01"},
        // HTTP/0.9: answered with the bare body, logged without a protocol.
        {{"http 0.9", "GET /nine\r\n"}, true, 200, "GET", "/nine", ""},
        {{"1.1 without host", "GET /nohost HTTP/1.1\r\n\r\n"}, true, 400, "GET", "/nohost", "HTTP/1.1"},
        // A blank line and then the end: logged as an empty request, no answer sent.
        {{"blank line only", "\r\n"}, true, 400, "ATYPICAL", "", ""},
        // A connection that sends nothing is no request and writes no line.
        {{"nothing", ""}, false, 0, "", "", ""},
        {{"address as host", http("DELETE /item/7 HTTP/1.1", "Host: 127.0.0.1\r\n")},
         true,
         200,
         "DELETE",
         "/item/7",
         "HTTP/1.1"},
    };
    return all;
}

std::vector<nginx::Request> requests()
{
    std::vector<nginx::Request> sent;
    for (const Case& c : cases())
        sent.push_back(c.request);
    return sent;
}

// The logged cases, in the order nginx wrote them.
std::vector<const Case*> logged_cases()
{
    std::vector<const Case*> logged;
    for (const Case& c : cases())
        if (c.logged)
            logged.push_back(&c);
    return logged;
}

// The body of an answer: after its header, or all of it when it has none (HTTP/0.9).
std::string body_of(const std::string& reply)
{
    if (!reply.starts_with("HTTP/"))
        return reply;
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

using Records = std::vector<std::vector<std::string>>;

// One nginx run for the whole suite: its logs are only read.
class NginxLogs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<e2e::TempDir>();
        run_ = std::make_unique<nginx::Run>(nginx::serve(dir_->path(), requests()));
    }
    static void TearDownTestSuite()
    {
        run_.reset();
        dir_.reset();
    }
    void SetUp() override
    {
        if (!run_->started)
            GTEST_SKIP() << run_->why_not;
    }

    static std::string log_path(const std::string& format)
    {
        return run_->log_dir + "/" + nginx::log_format(format).file;
    }
    static std::string log(const std::string& format) { return e2e::read_file(log_path(format)); }

    static std::unique_ptr<e2e::TempDir> dir_;
    static std::unique_ptr<nginx::Run> run_;
};

std::unique_ptr<e2e::TempDir> NginxLogs::dir_;
std::unique_ptr<nginx::Run> NginxLogs::run_;

// nginx answered each request as its case says, wrote one line per logged request in
// every format, and stopped cleanly (so no line is missing for want of a flush).
TEST_F(NginxLogs, EveryFormatHasOneLinePerLoggedRequest)
{
    EXPECT_EQ(run_->why_not, "") << run_->error_log;
    ASSERT_EQ(run_->replies.size(), cases().size());
    for (size_t i = 0; i < cases().size(); i++) {
        const Case& c = cases()[i];
        const std::string& reply = run_->replies[i];
        if (c.request.label == "http 0.9")
            EXPECT_EQ(reply, "ok");
        else if (c.status == 0 || c.request.label == "blank line only")
            EXPECT_EQ(reply, "") << c.request.label;
        else
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
                << c.request.label << ": " << reply.substr(0, 80);
    }
    size_t logged = logged_cases().size();
    std::vector<std::string> combined = nginx::lines_of(log("combined"));
    EXPECT_EQ(combined.size(), logged) << run_->error_log;
    for (const nginx::LogFormat& format : nginx::log_formats()) {
        std::string text = log(format.name);
        EXPECT_EQ(nginx::lines_of(text).size(), logged) << format.name;
        EXPECT_TRUE(text.ends_with("\n")) << format.name;
    }
    // The combined text the formats are built on is nginx's own combined.
    EXPECT_EQ(e2e::read_file(run_->log_dir + "/" + nginx::COMBINED_AS_TEXT_FILE), log("combined"));
}

// The combined log plain and extended, the main log extended: every line loads, and
// row by row the columns are those of the request that wrote it.
TEST_F(NginxLogs, CombinedAndMainRowsAreTheRequestsSent)
{
    static const struct {
        const char* format;
        bool extended;
    } runs[] = {{"combined", false}, {"combined", true}, {"main", true}};
    std::vector<const Case*> logged = logged_cases();
    std::vector<std::string> replies;
    for (size_t i = 0; i < cases().size(); i++)
        if (cases()[i].logged)
            replies.push_back(run_->replies[i]);
    for (const auto& r : runs) {
        SCOPED_TRACE(std::string(r.format) + (r.extended ? " -x" : ""));
        std::string name = std::string(r.format) + (r.extended ? "-x" : "");
        std::vector<std::string> args = {log_path(r.format), "-e", dir_->file(name)};
        if (r.extended)
            args.push_back("-x");
        e2e::RunResult result = e2e::run_varnotek(args, {});
        ASSERT_EQ(result.status, 0) << result.out;
        std::string loaded = "INFO: Erfolgreich " + std::to_string(logged.size()) + " Einträge insgesamt geladen.\n";
        EXPECT_NE(result.out.find(loaded), std::string::npos) << result.out;
        std::string csv = e2e::read_file(dir_->file(name + ".csv"));
        EXPECT_TRUE(csv.starts_with(r.extended ? CSV_HEADER_EXTENDED : CSV_HEADER));
        Records records;
        ASSERT_TRUE(read_csv(csv, records));
        ASSERT_EQ(records.size(), logged.size() + 1);
        for (size_t row = 0; row < logged.size(); row++) {
            const Case& c = *logged[row];
            const std::vector<std::string>& got = records[row + 1];
            SCOPED_TRACE(c.request.label);
            ASSERT_EQ(got.size(), r.extended ? 15u : 10u);
            EXPECT_EQ(got[2], "NGINX Log");
            EXPECT_EQ(got[3], "127.0.0.1");
            EXPECT_EQ(got[4], c.method);
            EXPECT_EQ(got[5], c.url_path.substr(0, URL_PATH_MAX));
            EXPECT_EQ(got[6], std::to_string(c.status));
            // $body_bytes_sent: the body nginx answered with, whatever its error pages hold.
            EXPECT_EQ(got[7], std::to_string(body_of(replies[row]).size()));
            EXPECT_EQ(got[8], c.agent.substr(0, USER_AGENT_MAX));
            if (!r.extended)
                continue;
            std::string message = "127.0.0.1 " + c.method + " " + c.url_path + " " + std::to_string(c.status);
            EXPECT_EQ(got[1], message.substr(0, EXTENDED_MESSAGE_MAX));
            EXPECT_EQ(got[10], log_path(r.format));
            EXPECT_EQ(got[11], c.user.substr(0, REMOTE_USER_MAX));
            EXPECT_EQ(got[12], c.referrer.substr(0, REFERRER_MAX));
            EXPECT_EQ(got[13], c.protocol);
            // The combined format has no forwarded-for field at all.
            EXPECT_EQ(got[14], std::string(r.format) == "main" ? c.forwarded.substr(0, FORWARDED_FOR_MAX) : "");
        }
    }
}

// The text a --format= carries for a format of the harness: the format itself, or the
// rest of its log_format line when it has an escape= parameter.
std::string format_argument(const nginx::LogFormat& format)
{
    return format.escape.empty() ? format.text : "escape=" + format.escape + " '" + format.text + "'";
}

// The columns of an extended row a format fills, by the variables in its text.
struct Column {
    size_t index;
    const char* name;
    std::vector<const char*> variables;  // any of them fills the column
};
const Column COLUMNS[] = {
    {0, "datetime", {"$time_local", "$time_iso8601", "$msec"}},
    {3, "ip_address", {"$remote_addr"}},
    {4, "method", {"$request\"", "$request_method"}},
    {5, "url_path", {"$request\"", "$request_uri"}},
    {6, "status_code", {"$status"}},
    {7, "bytes_sent", {"$body_bytes_sent"}},
    {8, "user_agent", {"$http_user_agent"}},
    {11, "remote_user", {"$remote_user"}},
    {12, "referrer", {"$http_referer"}},
};

bool fills(const nginx::LogFormat& format, const Column& column)
{
    for (const char* variable : column.variables)
        if (format.text.find(variable) != std::string::npos)
            return true;
    return false;
}

// A value of the combined log as a log of `escape` holds it: the default escape's \xHH
// back to its byte, and for escape=json that byte as nginx's JSON escape writes it
// (\" \\ \n \r \t \b \f, \u00XX below 0x20, every other byte as it is). Both write
// an empty value as nothing where the default writes "-".
std::string as_escaped(const std::string& escape, const std::string& value)
{
    if (escape.empty())
        return value;
    if (value == "-")
        return "";
    std::string out;
    for (size_t i = 0; i < value.size(); i++) {
        unsigned char byte = static_cast<unsigned char>(value[i]);
        if (value.compare(i, 2, "\\x") == 0 && i + 3 < value.size()) {
            byte = static_cast<unsigned char>(std::stoi(value.substr(i + 2, 2), nullptr, 16));
            i += 3;
        }
        if (escape != "json") {
            out += static_cast<char>(byte);
            continue;
        }
        static const std::string named = "\"\\\n\r\t\b\f";
        static const std::string letters = "\"\\nrtbf";
        if (size_t at = named.find(static_cast<char>(byte)); at != std::string::npos && byte != 0) {
            out += '\\';
            out += letters[at];
        } else if (byte < 0x20) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04X", byte);
            out += hex;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

// The requests whose request line nginx refused while reading it: it sets
// $request_method and $request_uri only for a line it could read, so a format of those
// logs "-" for both where $request holds what was sent.
bool request_line_refused(const Case& c)
{
    static const std::vector<std::string> refused = {"blank", "control bytes", "delete byte",   "8 KB target",
                                                     "HELP",  "quit",          "tls handshake", "blank line only"};
    return std::find(refused.begin(), refused.end(), c.request.label) != refused.end();
}

// Every format nginx wrote, read with its own text: every line loads, also those of
// escape=none that hold a '"' inside a quoted value (the "quotes" target and the "odd
// agent"), and each row holds in the columns the format fills what the combined log's
// row of the same request holds, as the format's escape writes it.
TEST_F(NginxLogs, EveryFormatReadByItsTextHasTheCombinedRows)
{
    e2e::RunResult baseline = e2e::run_varnotek({log_path("combined"), "-e", dir_->file("baseline"), "-x"}, {});
    ASSERT_EQ(baseline.status, 0) << baseline.out;
    Records combined;
    ASSERT_TRUE(read_csv(e2e::read_file(dir_->file("baseline.csv")), combined));
    std::vector<const Case*> logged = logged_cases();
    ASSERT_EQ(combined.size(), logged.size() + 1);
    for (const nginx::LogFormat& format : nginx::log_formats()) {
        SCOPED_TRACE(format.name);
        std::string name = "by-text-" + format.name;
        std::vector<std::string> args = {log_path(format.name), "--format=" + format_argument(format), "-e",
                                         dir_->file(name), "-x"};
        e2e::RunResult r = e2e::run_varnotek(args, {});
        size_t lines = nginx::lines_of(log(format.name)).size();
        EXPECT_EQ(lines, logged.size());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("INFO: Erfolgreich " + std::to_string(lines) + " Einträge insgesamt geladen.\n"),
                  std::string::npos)
            << r.out;
        Records got;
        ASSERT_TRUE(read_csv(e2e::read_file(dir_->file(name + ".csv")), got));
        ASSERT_EQ(got.size(), combined.size());
        for (size_t row = 1; row < got.size(); row++) {
            const std::vector<std::string>& want = combined[row];
            const Case& c = *logged[row - 1];
            SCOPED_TRACE(c.request.label);
            bool split_refused = format.text.find("$request\"") == std::string::npos && request_line_refused(c);
            for (const Column& column : COLUMNS) {
                if (!fills(format, column))
                    continue;
                bool text = column.index == 5 || column.index == 8 || column.index == 11 || column.index == 12;
                bool refused_part = split_refused && (column.index == 4 || column.index == 5);
                const std::string value = refused_part ? std::string(1, '-')
                                          : text       ? as_escaped(format.escape, want[column.index])
                                                       : want[column.index];
                EXPECT_EQ(got[row][column.index], value) << column.name;
            }
        }
    }
}

// The variables of a format that fill no column are columns of their own after the
// fifteen, in the format's order, and filters by their names: $host as nginx wrote it
// in the host log is what it wrote into the JSON log for the same request, the vhost
// log's server name and port are the server's, and a filter on one Host name selects
// exactly the rows that carry it.
TEST_F(NginxLogs, TheFormatsOwnVariablesAreColumnsAndFilters)
{
    auto export_of = [&](const std::string& format, const std::vector<std::string>& more) {
        std::string name = "own-" + format + std::to_string(more.size());
        std::vector<std::string> args = {log_path(format), "--format=" + format_argument(nginx::log_format(format)),
                                         "-x", "-e", dir_->file(name)};
        args.insert(args.end(), more.begin(), more.end());
        e2e::RunResult r = e2e::run_varnotek(args, {});
        EXPECT_EQ(r.status, 0) << r.out;
        Records rows;
        EXPECT_TRUE(read_csv(e2e::read_file(dir_->file(name + ".csv")), rows));
        return rows;
    };
    auto column_of = [](const Records& rows, const std::string& name) {
        auto at = std::find(rows[0].begin(), rows[0].end(), name);
        EXPECT_NE(at, rows[0].end()) << name;
        return static_cast<size_t>(at - rows[0].begin());
    };
    Records host = export_of("host", {});
    Records json = export_of("json", {});
    Records vhost = export_of("vhost", {});
    Records upstream = export_of("upstreaminfo", {});
    ASSERT_EQ(host.size(), logged_cases().size() + 1);
    ASSERT_EQ(json.size(), host.size());
    ASSERT_EQ(vhost.size(), host.size());
    EXPECT_EQ(std::vector<std::string>(host[0].begin() + 15, host[0].end()), std::vector<std::string>{"host"});
    EXPECT_EQ(std::vector<std::string>(vhost[0].begin() + 15, vhost[0].end()),
              (std::vector<std::string>{"server_name", "server_port"}));
    EXPECT_EQ(std::vector<std::string>(upstream[0].begin() + 15, upstream[0].end()),
              (std::vector<std::string>{"request_length", "request_time", "proxy_upstream_name",
                                        "proxy_alternative_upstream_name", "upstream_addr", "upstream_response_length",
                                        "upstream_response_time", "upstream_status", "req_id"}));
    std::map<std::string, size_t> hosts;
    for (size_t row = 1; row < host.size(); row++) {
        EXPECT_EQ(host[row][15], json[row][column_of(json, "host")]) << row;
        EXPECT_EQ(vhost[row][15], nginx::SERVER_NAME) << row;
        EXPECT_EQ(vhost[row][16], std::to_string(run_->port)) << row;
        hosts[host[row][15]]++;
    }
    ASSERT_GT(hosts.size(), 1u) << "the requests name several hosts";
    for (const auto& [name, count] : hosts) {
        if (name.empty() || name.find(',') != std::string::npos)
            continue;
        Records selected = export_of("host", {"-f", "--host=" + name});
        size_t holding = 0;
        for (const auto& [other, n] : hosts)
            holding += other.find(name) != std::string::npos ? n : 0;
        EXPECT_EQ(selected.size() - 1, holding) << name;
    }
}

}  // namespace
