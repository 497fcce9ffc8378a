// The stages of src/ may include one another only downwards along the data path:
// cli -> load, filter, output, common; load -> input, parse, filter, output, common;
// filter -> parse, common; output -> parse, common; parse -> common; input -> common.
// Every quoted include in src/ names its folder, so the arrow can be read off the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const std::map<std::string, std::set<std::string>> ALLOWED = {
    {"cli", {"load", "filter", "output", "common"}},
    {"load", {"input", "parse", "filter", "output", "common"}},
    {"input", {"common"}},
    {"parse", {"common"}},
    {"filter", {"parse", "common"}},
    {"output", {"parse", "common"}},
    {"common", {}},
};

bool arrow_allowed(const std::string& from, const std::string& to)
{
    auto stage = ALLOWED.find(from);
    return stage != ALLOWED.end() && (from == to || stage->second.count(to) > 0);
}

// The folder a quoted include names ("input/byte_source.hpp" -> "input"), or "" when the
// line is no quoted include; "?" when it names no folder.
std::string included_stage(const std::string& line)
{
    const std::string directive = "#include \"";
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, directive.size(), directive) != 0)
        return "";
    std::string target = line.substr(at + directive.size());
    size_t slash = target.find('/');
    size_t quote = target.find('"');
    if (slash == std::string::npos || slash > quote)
        return "?";
    return target.substr(0, slash);
}

TEST(IncludeDirection, TheRulesRejectArrowsAgainstTheDataPath)
{
    static const struct {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"cli", "load", true},       {"load", "input", true},    {"output", "parse", true},
        {"input", "input", true},    {"input", "parse", false},  {"input", "load", false},
        {"parse", "filter", false},  {"parse", "output", false}, {"filter", "output", false},
        {"output", "filter", false}, {"load", "cli", false},     {"common", "parse", false},
        {"filter", "load", false},   {"output", "input", false}, {"nowhere", "common", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(arrow_allowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
    EXPECT_EQ(included_stage("#include \"input/byte_source.hpp\""), "input");
    EXPECT_EQ(included_stage("  #include \"byte_source.hpp\""), "?");
    EXPECT_EQ(included_stage("#include <cstdio>"), "");
    EXPECT_EQ(included_stage("// #include \"load/x.hpp\""), "");
}

TEST(IncludeDirection, EveryIncludeOfTheSourcesFollowsTheStages)
{
    namespace fs = std::filesystem;
    fs::path src = fs::path(VARNOTEK_SOURCE_DIR) / "src";
    std::vector<std::string> wrong;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file())
            continue;
        fs::path relative = fs::relative(entry.path(), src);
        std::string from = relative.begin()->string();
        if (relative.begin() == std::prev(relative.end())) {
            wrong.push_back(relative.string() + ": stands in no stage folder");
            continue;
        }
        files++;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); number++) {
            std::string to = included_stage(line);
            if (!to.empty() && !arrow_allowed(from, to))
                wrong.push_back(relative.string() + ":" + std::to_string(number) + ": " + line);
        }
    }
    EXPECT_GT(files, 0) << "no sources under " << src;
    for (const std::string& w : wrong)
        ADD_FAILURE() << w;
}

}  // namespace
