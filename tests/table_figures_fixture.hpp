// A test whose run starts the table figures afresh and leaves them, and the verbose
// switch, as a run finds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "common/console.hpp"
#include "load/table_figures.hpp"

class FreshTableFigures : public ::testing::Test {
protected:
    void SetUp() override
    {
        flag_verbose = 0;
        allocate_initial_memory();
    }
    void TearDown() override
    {
        cleanup_memory();
        flag_verbose = 0;
        fflush(stdout);
    }
};
