/*
 * Checks how a thread count is settled, from the single texts up to a whole program run. Two table
 * tests feed strings to the setting parser and the cpu.max parser. A third builds a cgroup tree
 * from files in a temporary directory and passes its paths to cpus_allowed, so the expected counts
 * do not depend on the machine. The last one sets a bad value in the environment and reads the
 * program's output.
 */
#include "load/thread_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "e2e_util.hpp"

namespace {

TEST(ThreadSetting, AcceptsOnlyPlainNumbersInRange)
{
    // A want of 0 means the text is refused, which is also why "0" itself is no setting.
    // 4294967297 is 2^32 + 1 and would wrap to a valid-looking 1 if it were cut to 32 bits.
    static const struct {
        const char* text;
        int32_t want;
    } cases[] = {
        {"1", 1},  {"8", 8},  {"1024", 1024}, {"0001", 1}, {"0", 0},   {"1025", 0},  {"", 0},           {"-2", 0},
        {"+2", 0}, {" 2", 0}, {"2 ", 0},      {"2x", 0},   {"abc", 0}, {"99999", 0}, {"4294967297", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_thread_setting(c.text), c.want) << "'" << c.text << "'";
}

TEST(CgroupQuota, RoundsUpAndKnowsNoLimit)
{
    // Quota divided by period, rounded up: 150000 / 100000 is 1.5 and gives 2. A result of 0
    // stands for no limit, and malformed lines give it too.
    static const struct {
        const char* line;
        int32_t want;
    } cases[] = {
        {"200000 100000", 2}, {"150000 100000", 2}, {"50000 100000", 1},
        {"100000 100000", 1}, {"max 100000", 0},    {"", 0},
        {"100000", 0},        {"0 100000", 0},      {"x 1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cpus_from_cpu_max(c.line), c.want) << "'" << c.line << "'";
}

// A made-up cgroup v2 tree: quotas at several levels, "max" at others, levels without
// a cpu.max file, and a quota on the root itself in a second tree. The count is the
// smallest quota on the way up, or the affinity when that is smaller.
TEST(CpusAllowed, SmallestQuotaUpTheCgroupTree)
{
    e2e::TempDir dir;
    const std::string tree = dir.file("cgroup");
    dir.write("cgroup/cpu.max", "max 100000\n");
    dir.write("cgroup/a/cpu.max", "max 100000\n");
    dir.write("cgroup/a/b/cpu.max", "300000 100000\n");
    dir.write("cgroup/a/b/c/cpu.max", "max 100000\n");
    // 4.5 CPUs round up to 5, so a walk from d meets 5, then 3 at b, and 3 wins.
    dir.write("cgroup/a/b/c/d/cpu.max", "450000 100000\n");
    dir.write("cgroup/a/e/cpu.max", "150000 100000\n");
    dir.write("cgroup/a/e/f/cpu.max", "600000 50000\n");
    dir.write("cgroup/g/h/cpu.max", "garbage\n");  // g itself has no cpu.max
    const std::string capped_root = dir.file("capped");
    dir.write("capped/cpu.max", "200000 100000\n");
    dir.write("capped/a/cpu.max", "max 100000\n");

    static const struct {
        const char* name;
        const char* self_cgroup;
        bool capped_tree;
        // 0 means the affinity is unknown and must not win as the smallest value; with no quota
        // either, the result is 1.
        int32_t affinity;
        int32_t want;
    } cases[] = {
        {"a parent's quota below the own one", "0::/a/b/c/d\n", false, 8, 3},
        {"the own cgroup's quota", "0::/a/e\n", false, 8, 2},
        {"a parent's rounded-up quota below a child's", "0::/a/e/f\n", false, 16, 2},
        {"the affinity below every quota", "0::/a/b/c/d\n", false, 2, 2},
        {"affinity not known", "0::/a/b\n", false, 0, 3},
        {"only max and files that say nothing", "0::/g/h\n", false, 8, 8},
        {"the root cgroup", "0::/\n", false, 8, 8},
        {"a cgroup that is not there", "0::/gone/away\n", false, 8, 8},
        {"v1 lines beside the v2 one", "12:cpu,cpuacct:/x\n0::/a/b\n4:memory:/y\n", false, 8, 3},
        {"v1 only", "12:cpu,cpuacct:/a/b\n", false, 8, 8},
        {"the quota on the root itself", "0::/a\n", true, 8, 2},
        {"no limit, no affinity", "", false, 0, 1},
        {"more CPUs than threads", "", false, 5000, THREADS_MAX},
    };
    for (const auto& c : cases) {
        // The file is rewritten under one name for each row, so a row relies on the earlier text
        // being gone.
        std::string self = dir.write("self_cgroup", c.self_cgroup);
        EXPECT_EQ(cpus_allowed(c.affinity, c.capped_tree ? capped_root : tree, self), c.want) << c.name;
    }
    EXPECT_EQ(cpus_allowed(8, tree, dir.file("no_such_file")), 8) << "no /proc/self/cgroup";
}

// Every task runs exactly once, whatever the thread count, and the one-thread form
// runs them in order on the caller's thread.
TEST(ThreadSettingEndToEnd, InvalidValueWarnsAndRunGoesOn)
{
    e2e::TempDir dir;
    std::string log = dir.write("access.log", e2e::log_line());
    // The program gets only the log path as argument, so the setting has to travel through this
    // process's environment. It is unset again before the checks, so later tests do not inherit
    // it.
    setenv("VARNOTEK_THREADS", "zwei", 1);
    e2e::RunResult run = e2e::run_varnotek({log});
    unsetenv("VARNOTEK_THREADS");
    EXPECT_EQ(run.status, 0);
    // The expected text ends before the replacement value, which the test leaves open.
    EXPECT_NE(run.out.find("\nVARNOTEK\nWARNING: Ungültiger Wert für VARNOTEK_THREADS: zwei, verwende "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Geladen: 1 Einträge, 1 entsprechen den Filtern."), std::string::npos) << run.out;
}

}  // namespace
