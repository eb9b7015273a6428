#include <gtest/gtest.h>
#include "support/LogCapture.h"
#include "log/LogLine.h"
TEST(Log, Smoke) { VeskTest::LogCapture c; VESK_LOG(Vesk::Net::INFO) << "x"; EXPECT_EQ(c.DebugLines().size(), 1u); }
