// ombrasil: the library's operations from the command line.
//
// Prints each reply as indented JSON (--raw: as the library wrote it) and
// exits 0 when the call succeeded, 1 when the service or the library
// reported a failure, 2 when the command line was wrong; failures also get
// one line on standard error.
#include <CLI/CLI.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "ombrasil/ombrasil.h"

namespace {

constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// Input files larger than this are refused rather than read whole.
constexpr std::streamsize kMaxEventsFileBytes = 64 * 1024 * 1024;

struct Reply {
  char* text = nullptr;
  explicit Reply(char* t) : text(t) {}
  ~Reply() { lp_free(text); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
};

// Numbers keep their literal text, so amounts print with their exact scale
// (the plain writer would quote a raw number).
class IndentingWriter : public rapidjson::PrettyWriter<rapidjson::StringBuffer> {
 public:
  using PrettyWriter::PrettyWriter;
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return RawValue(text, length, rapidjson::kNumberType);
  }
};

std::string Indented(const char* compact) {
  rapidjson::StringBuffer out;
  IndentingWriter writer(out);
  writer.SetIndent(' ', 2);
  rapidjson::Reader reader;
  rapidjson::StringStream in(compact);
  if (!reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(in, writer)) return compact;
  return out.GetString();
}

std::string Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return "";
  auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

// Prints the reply and tells how the call went: an "ok" false reply, or a
// payload object whose "success" is false, is a failure.
int Report(const char* what, const Reply& reply, bool raw) {
  if (reply.text == nullptr) {
    std::cerr << "ombrasil: " << what << ": the library gave no reply\n";
    return kFailed;
  }
  std::cout << (raw ? std::string(reply.text) : Indented(reply.text)) << "\n";
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(reply.text);
  if (doc.HasParseError() || !doc.IsObject()) {
    std::cerr << "ombrasil: " << what << ": the reply is not a JSON object\n";
    return kFailed;
  }
  auto ok = doc.FindMember("ok");
  if (ok == doc.MemberEnd() || !ok->value.IsBool() || !ok->value.GetBool()) {
    auto error = doc.FindMember("error");
    const rapidjson::Value empty;
    const rapidjson::Value& e = error != doc.MemberEnd() ? error->value : empty;
    std::cerr << "ombrasil: " << what << " failed: " << Member(e, "code") << ": "
              << Member(e, "message") << "\n";
    return kFailed;
  }
  for (const auto& m : doc.GetObject()) {
    if (!m.value.IsObject()) continue;
    auto success = m.value.FindMember("success");
    if (success != m.value.MemberEnd() && success->value.IsBool() && !success->value.GetBool()) {
      std::cerr << "ombrasil: " << what << " failed: " << Member(m.value, "errorCode") << ": "
                << Member(m.value, "message") << "\n";
      return kFailed;
    }
  }
  return kSucceeded;
}

using Fields = std::function<void(rapidjson::Writer<rapidjson::StringBuffer>&)>;

std::string JsonObject(const Fields& fields) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  fields(w);
  w.EndObject();
  return out.GetString();
}

void OptionalString(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* name,
                    const std::optional<std::string>& value) {
  if (!value) return;
  w.Key(name);
  w.String(value->c_str(), static_cast<rapidjson::SizeType>(value->size()));
}

// A file, or standard input for "-", read whole.
bool ReadInput(const std::string& path, std::string& out, std::string& error) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      error = "cannot open " + path;
      return false;
    }
    in = &file;
  }
  std::string text;
  char buffer[64 * 1024];
  while (in->read(buffer, sizeof(buffer)) || in->gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in->gcount()));
    if (static_cast<std::streamsize>(text.size()) > kMaxEventsFileBytes) {
      error = (path == "-" ? std::string("standard input") : path) + " is larger than 64 MiB";
      return false;
    }
  }
  if (in->bad()) {
    error = "cannot read " + path;
    return false;
  }
  out = std::move(text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Command-line client of the ombrasil licensing library.", "ombrasil"};
  app.require_subcommand(1);
  app.fallthrough();
  std::optional<std::string> endpoint, license_key, api_key;
  bool log = false;
  bool raw = false;
  app.add_option("--endpoint", endpoint, "Service base endpoint, e.g. http://127.0.0.1:8080/api");
  app.add_option("--license-key", license_key, "Licence key of the client");
  std::optional<std::string> api_key_file;
  auto* key_option = app.add_option("--api-key", api_key,
                                    "API key sent to the service (visible in the process list)");
  app.add_option("--api-key-file", api_key_file, "File whose first line is the API key")
      ->excludes(key_option);
  app.add_flag("--log", log, "Write the library's daily log file (and upload serious entries)");
  app.add_flag("--raw", raw, "Print replies as the library wrote them (compact JSON)");

  app.add_subcommand("version", "The library's version");
  app.add_subcommand("hardware-id", "This device's stable identifier");
  CLI::App* consume = app.add_subcommand("consume", "Consume metered credit for a feature");
  std::string feature, operation_id;
  int32_t quantity = 1;
  consume->add_option("--feature", feature, "Feature to charge")->required();
  consume->add_option("--operation-id", operation_id,
                      "Idempotency key; reuse it when retrying the same operation")
      ->required();
  consume->add_option("--quantity", quantity, "Units to consume")->capture_default_str();
  app.add_subcommand("balance", "The meter's balance");
  CLI::App* report = app.add_subcommand("report", "Report usage events from a JSON file");
  std::string events_path;
  report->add_option("file", events_path, "Events file ({\"events\":[...]} or [...]); - for standard input")
      ->required();
  CLI::App* usage = app.add_subcommand("usage", "Usage totals for a period");
  std::optional<std::string> from, to;
  usage->add_option("--from", from, "Start of the period (ISO 8601)");
  usage->add_option("--to", to, "End of the period (ISO 8601)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "ombrasil: " << e.what() << " (see ombrasil --help)\n";
    return kUsageError;
  }

  const std::string command = app.get_subcommands().front()->get_name();
  if (command == "version") return Report("version", Reply(lp_version()), raw);
  if (command == "hardware-id") return Report("hardware-id", Reply(lp_hardware_id()), raw);

  if (api_key_file) {
    std::string text, error;
    if (!ReadInput(*api_key_file, text, error)) {
      std::cerr << "ombrasil: " << error << "\n";
      return kUsageError;
    }
    const size_t end = text.find_first_of("\r\n");
    api_key = text.substr(0, end);
  }

  std::string events;
  if (command == "report") {
    std::string error;
    if (!ReadInput(events_path, events, error)) {
      std::cerr << "ombrasil: " << error << "\n";
      return kUsageError;
    }
  }

  const std::string options = JsonObject([&](auto& w) {
    OptionalString(w, "licenseKey", license_key);
    OptionalString(w, "serverEndpoint", endpoint);
    OptionalString(w, "apiKey", api_key);
    if (log) {
      w.Key("enableLogging");
      w.Bool(true);
    }
  });
  Reply created(lp_client_create(options.c_str()));
  rapidjson::Document doc;
  if (created.text != nullptr) doc.Parse(created.text);
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("handle") ||
      !doc["handle"].IsInt64()) {
    return Report("create", created, raw);
  }
  const int64_t handle = doc["handle"].GetInt64();

  int outcome = kFailed;
  if (command == "consume") {
    const std::string request = JsonObject([&](auto& w) {
      w.Key("feature");
      w.String(feature.c_str(), static_cast<rapidjson::SizeType>(feature.size()));
      w.Key("operationId");
      w.String(operation_id.c_str(), static_cast<rapidjson::SizeType>(operation_id.size()));
      w.Key("quantity");
      w.Int(quantity);
    });
    outcome = Report("consume", Reply(lp_client_meter_consume(handle, request.c_str())), raw);
  } else if (command == "balance") {
    outcome = Report("balance", Reply(lp_client_meter_balance(handle)), raw);
  } else if (command == "report") {
    outcome = Report("report", Reply(lp_client_report_usage(handle, events.c_str())), raw);
  } else if (command == "usage") {
    const std::string query = JsonObject([&](auto& w) {
      OptionalString(w, "from", from);
      OptionalString(w, "to", to);
    });
    outcome = Report("usage", Reply(lp_client_usage(handle, query.c_str())), raw);
  }
  lp_free(lp_client_dispose(handle));
  return outcome;
}
