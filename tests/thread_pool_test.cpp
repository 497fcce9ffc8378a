/*
 * Tests the thread setting and CPU count functions, then run_parallel, then the program with a bad
 * setting. run_parallel hands its callback a task index and a worker index; the callbacks record
 * both in shared variables, which are checked only after the call has returned, so all tasks must
 * be finished by then.
 */
#include "thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "e2e_util.hpp"

namespace {

TEST(ThreadSetting, AcceptsOnlyPlainNumbersInRange)
{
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
    // Any started CPU counts as a whole one, so half a period still gives 1 and never the 0 that
    // means no limit.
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

TEST(AvailableCpus, AtLeastOne)
{
    // The real count differs between machines, so only its bounds can be checked.
    int32_t cpus = available_cpus();
    EXPECT_GE(cpus, 1);
    EXPECT_LE(cpus, THREADS_MAX);
}

// Every task runs exactly once, whatever the thread count, and the one-thread form
// runs them in order on the caller's thread.
TEST(RunParallel, EveryTaskOnceOnEveryThreadCount)
{
    for (int32_t threads : {1, 2, 3, 8, 64}) {
        // Includes no tasks at all and fewer tasks than threads, where some workers find nothing
        // to do.
        for (size_t tasks : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
            std::vector<std::atomic<int>> runs(tasks);
            std::atomic<int32_t> highest_worker{0};
            run_parallel(tasks, threads, [&](size_t task, int32_t worker) {
                runs[task].fetch_add(1);
                int32_t seen = highest_worker.load();
                // Keeps the maximum without a lock. A failed exchange reloads seen: if worker 3
                // saw 1 but another thread has stored 5, seen becomes 5 and the loop ends.
                while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {
                }
            });
            for (size_t i = 0; i < tasks; i++)
                EXPECT_EQ(runs[i].load(), 1) << threads << " threads, task " << i << " of " << tasks;
            // Worker indexes start at 0, so 3 threads may report 2 at the highest.
            EXPECT_LT(highest_worker.load(), std::max(threads, 1)) << threads << " threads";
        }
    }
    // A plain vector without a lock works here only because one thread makes all the calls.
    std::vector<size_t> order;
    run_parallel(5, 1, [&](size_t task, int32_t worker) {
        EXPECT_EQ(worker, 0);
        order.push_back(task);
    });
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST(ThreadSettingEndToEnd, InvalidValueWarnsAndRunGoesOn)
{
    e2e::TempDir dir;
    std::string log = dir.write("access.log", e2e::log_line());
    setenv("VARNOTEK_THREADS", "zwei", 1);
    e2e::RunResult run = e2e::run_varnotek({log});
    unsetenv("VARNOTEK_THREADS");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\nVARNOTEK\nWARNING: Ungültiger Wert für VARNOTEK_THREADS: zwei, verwende "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Geladen: 1 Einträge, 1 entsprechen den Filtern."), std::string::npos) << run.out;
}

}  // namespace
