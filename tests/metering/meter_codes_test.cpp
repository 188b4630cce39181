// Error codes of failed answers and the messages chosen for them: the
// comparisons that ignore case and those that do not.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "metering/meter_consume_result.h"
#include "metering/meter_manager.h"

namespace ombrasil {
namespace {

TEST(MeterCodesTest, MapStatusToErrorCode) {
  struct Case {
    int status;
    std::optional<std::string> body;
    const char* code;
  };
  const Case cases[] = {
      {401, std::nullopt, "Unauthorized"},
      {402, "", "InsufficientBalance"},
      {403, "  ", "AccessDenied"},
      {404, "not json", "NotFound"},
      {408, "[]", "NetworkError"},
      {409, R"({"errorCode":""})", "Conflict"},
      {409, R"({"errorCode":"  "})", "Conflict"},
      {422, R"({"ErrorCode":"X"})", "PricingNotConfigured"},
      {418, R"({"errorCode":5})", "RequestFailed"},
      {302, std::nullopt, "RequestFailed"},
      {500, std::nullopt, "ServerError"},
      {599, std::nullopt, "ServerError"},
      {404, R"({"errorCode":"WalletNotFound"})", "WalletNotFound"},
      {500, R"({"data":{"errorCode":"InternalError"}})", "InternalError"},
      {500, R"({"errorCode":7,"data":{"errorCode":"Inner"}})", "Inner"},
      {500, R"({"errorCode":"Outer","data":{"errorCode":"Inner"}})", "Outer"},
      {500, R"({"errorCode":"A","errorCode":"B"})", "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.value_or("(none)"));
    EXPECT_EQ(MeterManager::MapStatusToErrorCode(c.status, c.body), c.code);
  }
  // An empty code in the body is a code (the mapping then ignores it).
  EXPECT_EQ(MeterManager::TryExtractErrorCode(R"({"errorCode":""})"), "");
  EXPECT_EQ(MeterManager::TryExtractErrorCode(R"({"data":"x"})"), std::nullopt);
}

TEST(MeterCodesTest, DescriptionsCompareExactly) {
  EXPECT_EQ(MeterManager::DescribeErrorCode("ConcurrencyConflict"),
            "The balance was being updated at the same time. Retry the same operation.");
  EXPECT_EQ(MeterManager::DescribeErrorCode("PricingNotConfigured"),
            "This feature has no price configured, so it cannot be billed yet.");
  for (const char* none : {"concurrencyconflict", "NotFound", "RequestFailed", "InvalidResponse", ""}) {
    EXPECT_EQ(MeterManager::DescribeErrorCode(std::string(none)), std::nullopt) << none;
  }
  EXPECT_EQ(MeterManager::DescribeErrorCode(std::nullopt), std::nullopt);
}

TEST(MeterCodesTest, RetryableSetIgnoresCase) {
  for (const char* code : {"NetworkError", "networkerror", "CONCURRENCYCONFLICT", "ServerError",
                           "internalERROR"}) {
    EXPECT_TRUE(MeterConsumeResult::Failure(std::nullopt, std::string(code)).IsRetryable()) << code;
  }
  for (const char* code : {"Conflict", "InsufficientBalance", "RequestFailed", "NetworkError "}) {
    EXPECT_FALSE(MeterConsumeResult::Failure(std::nullopt, std::string(code)).IsRetryable()) << code;
  }
  EXPECT_FALSE(MeterConsumeResult::Failure(std::nullopt, std::nullopt).IsRetryable());
  MeterConsumeResult succeeded;
  succeeded.Success = true;
  succeeded.ErrorCode = "ServerError";
  EXPECT_FALSE(succeeded.IsRetryable());
}

TEST(MeterCodesTest, FriendlyMessage) {
  struct Case {
    int status;
    const char* body;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      // The service's own text wins unless it only repeats the code.
      {409, R"({"message":"Try later."})", "Conflict", "Try later."},
      {409, R"({"errorCode":"IdempotencyConflict"})", "IdempotencyConflict",
       "This operation id was already used for a different operation."},
      {409, R"({"message":"idempotencyconflict"})", "IdempotencyConflict",
       "This operation id was already used for a different operation."},
      // A repeated code without a description stays as it is.
      {429, R"({"errorCode":"RateLimited"})", "RateLimited", "RateLimited"},
      // The fixed text of the status, not the code's description.
      {409, "", "Conflict", "Request failed with status: Conflict"},
      {500, "<html>", "ServerError", "The licensing server encountered an error."},
      {404, "", "NotFound", "License not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(MeterManager::FriendlyMessage(c.status, std::string(c.body), std::string(c.code)),
              c.message);
  }
}

TEST(MeterCodesTest, OperationIdsAreNewUuids) {
  const std::string a = MeterManager::CreateOperationId();
  const std::string b = MeterManager::CreateOperationId();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ombrasil
