// A test program that crashes in the middle of a test. ctest runs it expecting
// failure (WILL_FAIL), so this test passes only while a crash under wine ends
// the process with a failing exit code: with wine's debugger allowed to start,
// the code is 0 or 5 at random, and a crashing test could pass.
#include <gtest/gtest.h>

TEST(CrashIsAFailureTest, WriteThroughANullPointer)
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    SUCCEED();
}
