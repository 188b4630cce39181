// The usage tracking timer: it ticks every period, a zero period ticks once,
// re-applying settings restarts it, and a negative period is refused. Only
// lower bounds on time are asserted; the waits for ticks are generous
// deadlines against a hang, not speed checks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/sdk_configuration.h"
#include "config/sdk_errors.h"
#include "config/sdk_folders.h"
#include "config/usage_tracking_timer.h"
#include "logging/null_license_logger.h"

namespace ombrasil {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until the tick count reaches `count`; false after a long deadline.
bool WaitForTicks(uint64_t count) {
  const auto deadline = Clock::now() + 30s;
  while (UsageTrackingTimer::TickCount() < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class UsageTrackingTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SdkFolders::SetBaseDirectoryForTesting(std::nullopt);
    SdkConfiguration::ResetForTesting();
    SdkConfiguration::SetLogger(NullLicenseLogger::Shared());
  }
  void TearDown() override {
    UsageTrackingTimer::Stop();
    SdkConfiguration::SetMinuteForTesting(std::nullopt);
    SdkConfiguration::ResetForTesting();
    SdkFolders::ResetBaseDirectoryForTesting();
  }

  static void Apply(bool tracking, int32_t minutes) {
    auto settings = std::make_shared<SdkSettings>();
    settings->EnableUsageTracking = tracking;
    settings->UsageSyncIntervalMinutes = minutes;
    SdkConfiguration::Initialize(std::shared_ptr<const SdkSettings>(settings));
  }
};

TEST_F(UsageTrackingTimerTest, FiresEveryPeriodAfterTheFirstPeriod) {
  const uint64_t before = UsageTrackingTimer::TickCount();
  const auto started = Clock::now();
  UsageTrackingTimer::Restart(40ms);
  ASSERT_TRUE(WaitForTicks(before + 1));
  EXPECT_GE(Clock::now() - started, 40ms);
  ASSERT_TRUE(WaitForTicks(before + 4));
  EXPECT_GE(Clock::now() - started, 160ms);
  EXPECT_TRUE(UsageTrackingTimer::Running());

  UsageTrackingTimer::Stop();
  EXPECT_FALSE(UsageTrackingTimer::Running());
  const uint64_t stopped = UsageTrackingTimer::TickCount();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(UsageTrackingTimer::TickCount(), stopped);
}

TEST_F(UsageTrackingTimerTest, ZeroPeriodFiresOnce) {
  const uint64_t before = UsageTrackingTimer::TickCount();
  UsageTrackingTimer::Restart(0ms);
  ASSERT_TRUE(WaitForTicks(before + 1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(UsageTrackingTimer::TickCount(), before + 1);
  EXPECT_FALSE(UsageTrackingTimer::Running());
}

TEST_F(UsageTrackingTimerTest, NegativePeriodRefusedAfterStopping) {
  UsageTrackingTimer::Restart(1h);
  ASSERT_TRUE(UsageTrackingTimer::Running());
  try {
    UsageTrackingTimer::Restart(-1ms);
    ADD_FAILURE() << "accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.param_name(), "period");
  }
  EXPECT_FALSE(UsageTrackingTimer::Running());
}

TEST_F(UsageTrackingTimerTest, HugePeriodNeitherOverflowsNorFires) {
  const uint64_t before = UsageTrackingTimer::TickCount();
  // The largest minute count there is, in milliseconds.
  UsageTrackingTimer::Restart(std::chrono::milliseconds(int64_t{INT32_MAX} * 60000));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(UsageTrackingTimer::Running());
  EXPECT_EQ(UsageTrackingTimer::TickCount(), before);

  Apply(true, INT32_MAX);  // through the settings too, with real minutes
  EXPECT_EQ(SdkConfiguration::UsageSyncInterval(), std::chrono::milliseconds(int64_t{INT32_MAX} * 60000));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(UsageTrackingTimer::TickCount(), before);
}

TEST_F(UsageTrackingTimerTest, ReapplyingSettingsRestarts) {
  SdkConfiguration::SetMinuteForTesting(10ms);
  const uint64_t before = UsageTrackingTimer::TickCount();
  Apply(true, 3);  // every 30 ms
  EXPECT_EQ(SdkConfiguration::UsageSyncInterval(), 30ms);
  ASSERT_TRUE(WaitForTicks(before + 2));

  // Switched off: nothing is started or stopped.
  Apply(false, 3);
  EXPECT_TRUE(UsageTrackingTimer::Running());
  const uint64_t off = UsageTrackingTimer::TickCount();
  ASSERT_TRUE(WaitForTicks(off + 1));

  // Restarted with a zero period: the old timer stops, the new one fires once.
  Apply(true, 0);
  const uint64_t zero = UsageTrackingTimer::TickCount();
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(UsageTrackingTimer::TickCount(), zero + 1);
  EXPECT_FALSE(UsageTrackingTimer::Running());

  // A negative period with tracking on is refused as an argument error.
  Apply(true, 1);
  EXPECT_THROW(Apply(true, -5), ArgumentError);
  EXPECT_FALSE(UsageTrackingTimer::Running());
}

}  // namespace
}  // namespace ombrasil
