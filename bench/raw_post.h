#pragma once
// The library's consume request made with bare libcurl: the same body and
// headers over one easy handle kept for all calls, so over one connection.
#include <curl/curl.h>

#include <cstring>
#include <string>

#include "ombrasil/ombrasil.h"

namespace ombrasil::bench {

constexpr const char* kLicenseKey = "LIC-0123456789";
constexpr const char* kApiKey = "api-key-0123456789";
constexpr const char* kConsume = R"({"feature":"ocr","operationId":"op-bench-0001"})";

inline std::string OptionsFor(const std::string& base_url) {
  return std::string(R"({"licenseKey":")") + kLicenseKey + R"(","serverEndpoint":")" + base_url +
         R"(","apiKey":")" + kApiKey + R"("})";
}

// The device identifier the library sends.
inline std::string HardwareId() {
  char* reply = lp_hardware_id();
  std::string id;
  if (reply != nullptr) {
    if (const char* at = std::strstr(reply, R"("hardwareId":")")) {
      id.assign(at + 14);
      id.resize(id.find('"'));
    }
  }
  lp_free(reply);
  return id;
}

class RawPost {
 public:
  RawPost(const std::string& base_url, const std::string& hardware_id)
      : body_(std::string(R"({"licenseKey":")") + kLicenseKey +
              R"(","featureName":"ocr","idempotencyKey":"op-bench-0001","quantity":1,"hardwareId":")" +
              hardware_id + R"(","activationId":null})") {
    headers_ = curl_slist_append(headers_, (std::string("X-API-KEY: ") + kApiKey).c_str());
    // The library suppresses these two of curl's defaults as well.
    headers_ = curl_slist_append(headers_, "Accept:");
    headers_ = curl_slist_append(headers_, "Expect:");
    headers_ = curl_slist_append(headers_, "Content-Type: application/json; charset=utf-8");
    h_ = curl_easy_init();
    const std::string url = base_url + "/api/meter/consume";
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h_, CURLOPT_POST, 1L);
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &answer_);
  }
  ~RawPost() {
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
  }
  RawPost(const RawPost&) = delete;
  RawPost& operator=(const RawPost&) = delete;

  bool Send() {
    answer_.clear();
    long status = 0;
    return curl_easy_perform(h_) == CURLE_OK &&
           curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
           !answer_.empty();
  }

 private:
  static size_t Append(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }
  std::string body_;
  curl_slist* headers_ = nullptr;
  CURL* h_ = nullptr;
  std::string answer_;
};

// 0 when the reply holds no handle.
inline int64_t CreateClient(const std::string& options) {
  char* reply = lp_client_create(options.c_str());
  int64_t handle = 0;
  if (reply != nullptr) {
    if (const char* at = std::strstr(reply, "\"handle\":")) handle = std::strtoll(at + 9, nullptr, 10);
  }
  lp_free(reply);
  return handle;
}

inline bool Consume(int64_t handle) {
  char* reply = lp_client_meter_consume(handle, kConsume);
  const bool ok = reply != nullptr && std::strstr(reply, R"("result":{"success":true)") != nullptr;
  lp_free(reply);
  return ok;
}

inline void Dispose(int64_t handle) { lp_free(lp_client_dispose(handle)); }

}  // namespace ombrasil::bench
