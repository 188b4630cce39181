// A usage report of 10 000 events through lp_client_report_usage against
// the loopback service, which answers every batch at once with 100
// verdicts, next to what the same work costs done bare: one RapidJSON parse
// of the events, RapidJSON writes of the 100 bodies, and raw libcurl POSTs
// of those bodies over one reused connection. The responder runs in this
// process, so its threads share the cores with the caller.
//
// The parse, the normalisation and the serialisation are also timed alone,
// in events per second.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "native/native_api.h"
#include "ombrasil/ombrasil.h"
#include "private_home.h"
#include "support/loopback_service.h"
#include "usage/usage_report_manager.h"

namespace {

using ombrasil::UsageEvent;
using ombrasil::UsageReportEvent;
using ombrasil::UsageReportManager;
using ombrasil::test::LoopbackService;
using ombrasil::test::ScriptedAnswer;

constexpr int kEvents = 10000;
constexpr int kBatch = 100;
constexpr const char* kPath = "/api/usage/v1/app/events";

// Events already in their wire form (all ten members, in order, texts
// trimmed, dates in UTC), so a bare parse and write gives the library's
// own bodies.
std::string EventText(int i) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                R"({"eventId":"req-%06d","meter":"llm","model":"gpt-4o-mini-2024-07-18",)"
                R"("inputTokens":%d,"outputTokens":%d,"cachedInputTokens":%d,)"
                R"("cacheWriteTokens":0,"reasoningTokens":%d,"quantity":0,)"
                R"("occurredAt":"2025-03-01T09:%02d:%02d.25Z"})",
                i, 1200 + i % 977, 310 + i % 211, i % 5 == 0 ? 512 : 0, i % 3 == 0 ? 64 : 0,
                (i / 60) % 60, i % 60);
  return buf;
}

const std::string& EventsText() {
  static const std::string text = [] {
    std::string s = R"({"events":[)";
    for (int i = 0; i < kEvents; ++i) {
      if (i) s.push_back(',');
      s += EventText(i);
    }
    return s + "]}";
  }();
  return text;
}

std::string Answer() {
  std::string s = R"({"success":true,"data":{"accepted":100,"results":[)";
  for (int i = 0; i < kBatch; ++i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, R"(%s{"eventId":"req-%06d","status":"accepted"})", i ? "," : "",
                  i);
    s += buf;
  }
  return s + "]}}";
}

LoopbackService& Responder() {
  static LoopbackService* service = [] {
    auto* s = new LoopbackService();
    s->SetDefault("POST", kPath, ScriptedAnswer::Json(200, Answer()));
    return s;
  }();
  return *service;
}

int64_t CreateClient() {
  const std::string options = R"({"licenseKey":"LIC-0123456789","serverEndpoint":")" +
                              Responder().BaseUrl() + R"(","apiKey":"api-key-0123456789"})";
  char* reply = lp_client_create(options.c_str());
  int64_t handle = 0;
  if (reply != nullptr) {
    if (const char* at = std::strstr(reply, "\"handle\":")) handle = std::strtoll(at + 9, nullptr, 10);
  }
  lp_free(reply);
  return handle;
}

bool Report(int64_t handle) {
  char* reply = lp_client_report_usage(handle, EventsText().c_str());
  const bool ok = reply != nullptr &&
                  std::strstr(reply, R"("result":{"success":true,"errorCode":null,"message":null,)"
                                     R"("accepted":10000,)") != nullptr;
  lp_free(reply);
  return ok;
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One easy handle for every POST, so one connection, with the headers the
// library sends.
class RawPost {
 public:
  RawPost() {
    for (const char* line : {"Content-Type: application/json; charset=utf-8",
                             "X-License-Key: LIC-0123456789", "X-API-KEY: api-key-0123456789",
                             "X-Hardware-Id: "
                             "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                             "Accept:", "Expect:"}) {
      headers_ = curl_slist_append(headers_, line);
    }
    h_ = curl_easy_init();
    curl_easy_setopt(h_, CURLOPT_URL, Responder().Url(kPath).c_str());
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h_, CURLOPT_POST, 1L);
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &answer_);
  }
  ~RawPost() {
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
  }
  RawPost(const RawPost&) = delete;
  RawPost& operator=(const RawPost&) = delete;

  bool Send(const char* body, size_t size) {
    answer_.clear();
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body);
    long status = 0;
    const bool ok = curl_easy_perform(h_) == CURLE_OK &&
                    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                    status == 200;
    benchmark::DoNotOptimize(answer_.data());
    return ok;
  }

 private:
  curl_slist* headers_ = nullptr;
  CURL* h_ = nullptr;
  std::string answer_;
};

// The bare work: parse all events, write each batch of 100 as one body.
std::vector<std::string> BareBodies(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  std::vector<std::string> bodies;
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("events")) return bodies;
  const rapidjson::Value& events = doc["events"];
  bodies.reserve(events.Size() / kBatch + 1);
  for (rapidjson::SizeType first = 0; first < events.Size(); first += kBatch) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("events");
    w.StartArray();
    for (rapidjson::SizeType i = first; i < events.Size() && i < first + kBatch; ++i) {
      events[i].Accept(w);
    }
    w.EndArray();
    w.EndObject();
    bodies.emplace_back(buffer.GetString(), buffer.GetSize());
  }
  return bodies;
}

void BM_ReportThroughExport(benchmark::State& state) {
  LoopbackService& service = Responder();
  const int64_t handle = CreateClient();
  if (handle == 0 || !Report(handle)) {
    state.SkipWithError("the first report failed");
    return;
  }
  // The library's bodies are the bare ones, byte for byte.
  std::vector<std::string> sent;
  for (const auto& r : service.Requests()) sent.push_back(r.body);
  state.counters["same_bodies"] = sent == BareBodies(EventsText()) ? 1 : 0;
  for (auto _ : state) {
    service.ClearRequests();
    if (!Report(handle)) {
      state.SkipWithError("a report failed");
      break;
    }
  }
  service.ClearRequests();
  state.SetItemsProcessed(state.iterations() * kEvents);
  lp_free(lp_client_dispose(handle));
}
BENCHMARK(BM_ReportThroughExport)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareParseWriteAndRawPosts(benchmark::State& state) {
  LoopbackService& service = Responder();
  RawPost post;
  for (auto _ : state) {
    service.ClearRequests();
    const std::vector<std::string> bodies = BareBodies(EventsText());
    if (bodies.size() != kEvents / kBatch) {
      state.SkipWithError("the bare parse failed");
      break;
    }
    bool ok = true;
    for (const std::string& body : bodies) ok = post.Send(body.data(), body.size()) && ok;
    if (!ok) {
      state.SkipWithError("a raw POST failed");
      break;
    }
  }
  service.ClearRequests();
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_BareParseWriteAndRawPosts)->UseRealTime()->Unit(benchmark::kMillisecond);

// The stages alone.

void BM_ParseEvents(benchmark::State& state) {
  const std::optional<std::string> text = EventsText();
  for (auto _ : state) {
    std::vector<UsageEvent> events = ombrasil::NativeApi::ParseUsageEvents(text);
    benchmark::DoNotOptimize(events.data());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ParseEvents)->Unit(benchmark::kMillisecond);

void BM_NormaliseEvents(benchmark::State& state) {
  const std::vector<UsageEvent> events = ombrasil::NativeApi::ParseUsageEvents(EventsText());
  for (auto _ : state) {
    std::vector<UsageReportEvent> out;
    out.reserve(events.size());
    for (const UsageEvent& e : events) out.push_back(UsageReportEvent::From(e));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_NormaliseEvents)->Unit(benchmark::kMillisecond);

// Normalising while writing, as the report does: 100 bodies.
void BM_SerialiseBodies(benchmark::State& state) {
  const std::vector<UsageEvent> events = ombrasil::NativeApi::ParseUsageEvents(EventsText());
  const std::span<const UsageEvent> all(events);
  for (auto _ : state) {
    for (size_t first = 0; first < all.size(); first += kBatch) {
      std::string body = UsageReportManager::RequestBody(all.subspan(first, kBatch));
      benchmark::DoNotOptimize(body.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_SerialiseBodies)->Unit(benchmark::kMillisecond);

void BM_BareParse(benchmark::State& state) {
  const std::string& text = EventsText();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    benchmark::DoNotOptimize(doc.IsObject());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_BareParseAndWrite(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> bodies = BareBodies(EventsText());
    benchmark::DoNotOptimize(bodies.data());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_BareParseAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ombrasil::bench::PrivateHome home;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
