// The memory figures of -v and the release line: the growth rule a table grown line by
// line would follow, and its DEBUG lines byte for byte.
#include "load/table_figures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/console.hpp"
#include "table_figures_fixture.hpp"

namespace {

using TableFigures = FreshTableFigures;

TEST_F(TableFigures, GrowthRuleStepsWhereALineByLineTableWould)
{
    // entries before the last line checked -> capacity afterwards
    static const struct {
        int64_t checked_through;
        int64_t capacity;
    } steps[] = {{0, 1000}, {999, 1000}, {1000, 1100}, {1099, 1100}, {1100, 1210}, {1210, 1331}};
    for (const auto& step : steps) {
        check_growth_until(step.checked_through);
        EXPECT_EQ(max_entries, step.capacity) << "through " << step.checked_through;
    }
}

TEST_F(TableFigures, GrowthGoesOnPastTwoToTheThirtyFirst)
{
    int64_t expected = INITIAL_ENTRIES;
    while (expected <= int64_t{3} << 30)
        expected = static_cast<int64_t>(static_cast<double>(expected) * GROWTH_FACTOR);
    check_growth_until(int64_t{3} << 30);
    EXPECT_EQ(max_entries, expected);
    EXPECT_GT(max_entries, INT32_MAX) << "the capacity must not stop at the 32-bit limit";
}

TEST_F(TableFigures, GrowthLinesAreThoseOfOneStepEach)
{
    flag_verbose = 1;
    testing::internal::CaptureStdout();
    check_growth_until(1100);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "DEBUG: Dynamische Speichererweiterung von 1000 auf 1100 Einträge um Faktor 1.100000\n"
              "DEBUG: Speicher erfolgreich erweitert auf 140800 Bytes\n"
              "DEBUG: Dynamische Speichererweiterung von 1100 auf 1210 Einträge um Faktor 1.100000\n"
              "DEBUG: Speicher erfolgreich erweitert auf 154880 Bytes\n");
}

}  // namespace
