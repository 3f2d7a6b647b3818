// Tests of the application shell's process end.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ui/shell.h"

namespace sorvan {
namespace {

TEST(EndProcess, EndsAtOnceWhileAThreadIsBlocked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
            endProcess();
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace sorvan
