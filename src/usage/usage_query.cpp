// The usage query: one GET of the totals for a period, never retried.
#include "common/failure_text.h"
#include "config/sdk_configuration.h"
#include "transport/refused_key.h"
#include "transport/sdk_http_helper.h"
#include "usage/usage_report_manager.h"

namespace ombrasil {
namespace {

constexpr std::string_view kUnexpectedAnswer = "The server returned an unexpected usage response.";
constexpr std::string_view kUnreachable = "Could not reach the licensing server to read usage.";

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void AppendEncoded(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

LicenseUsageResult ReadAnswer(const HttpResponse& response) {
  if (response.status >= 200 && response.status <= 299) {
    auto envelope = UsageReportManager::TryDeserialize<ApiEnvelope<UsagePayload>>(response.body);
    if (!envelope || !envelope->data) {
      return LicenseUsageResult::Failure(std::string(kUnexpectedAnswer), "InvalidResponse");
    }
    const UsagePayload& p = *envelope->data;
    LicenseUsageResult r;
    r.Success = true;
    r.From = p.From;
    r.To = p.To;
    r.LastEventAt = p.LastEventAt;
    r.AppReportingAllowed = p.AppReportingAllowed;
    r.Total = UsageReportManager::ToTotals(p.Total);
    if (p.ByModel) {
      r.ByModel.reserve(p.ByModel->size());
      for (const std::optional<TotalsPayload>& entry : *p.ByModel) {
        r.ByModel.push_back(UsageReportManager::ToTotals(entry));
      }
    }
    return r;
  }
  // Not logged: the caller sees the code and the message.
  std::string code = UsageReportManager::ErrorCode(response.status, response.body);
  std::string message = UsageReportManager::Message(response.status, response.body, code);
  return LicenseUsageResult::Failure(std::move(message), std::move(code));
}

}  // namespace

std::string UsageReportManager::UsageTarget(const std::optional<DateTime>& from,
                                            const std::optional<DateTime>& to) {
  std::string target(kUsagePath);
  char separator = '?';
  auto add = [&](std::string_view name, const DateTime& t) {
    target.push_back(separator);
    separator = '&';
    target += name;
    target.push_back('=');
    AppendEncoded(target, FormatRoundTrip(ToUtc(t)));
  };
  if (from) add("from", *from);
  if (to) add("to", *to);
  return target;
}

LicenseUsageResult UsageReportManager::GetUsageAsync(const std::optional<std::string>& license_key,
                                                     std::optional<DateTime> from,
                                                     std::optional<DateTime> to,
                                                     std::stop_token cancel) {
  if (!license_key || text::IsBlank(*license_key)) {
    return LicenseUsageResult::Failure("A license key is required to read usage.",
                                       "InvalidLicense");
  }
  const LoggerPtr logger = Logger();
  // Outside the guard: a missing base endpoint is the caller's fault and
  // travels on as a failure.
  const std::string url = SdkConfiguration::ServerBaseEndpoint() + UsageTarget(from, to);
  try {
    HttpRequest http;
    http.method = "GET";
    http.url = url;
    http.AddHeader("X-License-Key", std::string(text::Trim(*license_key)));
    SdkHttpHelper::AddAuthHeader(http);
    const HttpResponse response = SdkHttpHelper::Client().Send(http, cancel);
    return ReadAnswer(response);
  } catch (const OperationCanceledError&) {
    throw;  // cancellation and the time-out end the query
  } catch (const InvalidHeaderValueError& refused) {
    LogError(*logger, "UsageReportManager.GetUsageAsync error: {0}", {std::string(refused.what())});
    if (std::optional<RefusedKey> key = DescribeRefusedKey(refused)) {
      return LicenseUsageResult::Failure(std::move(key->message), std::move(key->error_code));
    }
    return LicenseUsageResult::Failure(std::string(kUnreachable), "NetworkError");
  } catch (...) {
    LogError(*logger, "UsageReportManager.GetUsageAsync error: {0}",
             {FailureText(std::current_exception())});
    return LicenseUsageResult::Failure(std::string(kUnreachable), "NetworkError");
  }
}

}  // namespace ombrasil
