/*
 * Turns client operations into JSON reply envelopes and manages clients by handle. CreateClient
 * registers a client under a new handle, WithClient looks it up and runs an operation on it, and
 * Dispose takes it out of the registry. Replies are built by Ok and Error on top of Json, while
 * Run turns whatever an operation throws into an error reply.
 */
#include "native/native_api.h"

#include <exception>
#include <string>

#include "common/failure_text.h"
#include "common/text.h"
#include "config/sdk_configuration.h"
#include "logging/null_license_logger.h"
#include "native/client_factory.h"
#include "native/client_registry.h"
#include "native/license_client.h"

namespace ombrasil::NativeApi {

std::string Json(const PayloadWriter& payload) {
  json::Writer writer;
  writer.StartObject();
  if (payload) payload(writer);
  writer.EndObject();
  return writer.Take();
}

std::string Ok(const PayloadWriter& payload) {
  return Json([&](json::Writer& w) {
    w.Key("ok");
    w.Bool(true);
    if (payload) payload(w);
  });
}

std::string Error(const std::optional<std::string>& code,
                  const std::optional<std::string>& message) {
  return Json([&](json::Writer& w) {
    w.Key("ok");
    w.Bool(false);
    w.Key("error");
    w.StartObject();
    w.Key("code");
    w.OptionalString(code);
    w.Key("message");
    w.OptionalString(message);
    w.EndObject();
  });
}

std::string Run(const std::function<std::string()>& operation) {
  try {
    return operation();
  } catch (...) {
    return Error(std::string("Exception"), FailureText(std::current_exception()));
  }
}

std::string WithClient(int64_t handle,
                       const std::function<std::string(LicenseClient&)>& operation) {
  // This local reference keeps the client alive until the operation ends, even if another thread
  // disposes the handle meanwhile.
  std::shared_ptr<LicenseClient> client = ClientRegistry::Find(handle);
  if (!client) return InvalidHandle(handle);
  return Run([&] { return operation(*client); });
}

std::string InvalidHandle(int64_t handle) {
  return Error(std::string("InvalidHandle"),
               "No client with handle " + std::to_string(handle) + ".");
}

std::optional<std::string> Text(const json::Value& element, std::string_view name) {
  const std::string* text = element.FindString(name);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::string CreateClient(const std::optional<std::string>& options_json) {
  return Run([&]() -> std::string {
    std::string_view text = options_json ? std::string_view(*options_json) : std::string_view();
    // Blank options still give a client, with an empty licence key; the lack of a key shows up
    // later, as "InvalidLicense" from the metering and usage calls.
    if (text::IsBlank(text)) text = "{}";

    LicenseClientOptions options;
    bool logging = false;
    {
      json::Value root;
      json::ParseError error;
      // Returned rather than thrown, because Run would label a thrown failure "Exception" instead
      // of "InvalidArgument".
      if (!json::Parse(text, json::Syntax::Strict, root, error)) {
        return Error(std::string("InvalidArgument"), "Invalid client options: " + error.message);
      }
      options.LicenseKey = Text(root, "licenseKey").value_or(std::string());
      options.ServerEndpoint = Text(root, "serverEndpoint");
      options.ApiKey = Text(root, "apiKey");
      // Valid JSON that is not an object, such as [], leaves the defaults in place. Logging needs
      // a real boolean: "enableLogging":"true" leaves it off.
      if (root.is_object()) {
        const json::Value* flag = root.Find("enableLogging");
        logging = flag != nullptr && flag->is_bool() && flag->as_bool();
      }
    }
    // With logging on, Logger stays null here, and that is what selects the file logger below.
    if (!logging) options.Logger = NullLicenseLogger::Shared();

    SdkConfiguration::SetLogger(logging ? MakeSdkConsoleLogger() : NullLicenseLogger::Shared());

    const int64_t handle = ClientRegistry::NextHandle();
    // Copies the logger out before options is moved into the client on the next line.
    LoggerPtr logger = options.Logger ? options.Logger : MakeClientFileLogger();
    auto client = std::make_shared<LicenseClient>(std::move(options), std::move(logger));
    ClientRegistry::Add(handle, std::move(client));
    return Ok([&](json::Writer& w) {
      w.Key("handle");
      w.Int64(handle);
    });
  });
}

std::string Dispose(int64_t handle) {
  // Removal and lookup are one step, so a second Dispose of the same handle gets the
  // "InvalidHandle" reply.
  std::shared_ptr<LicenseClient> client = ClientRegistry::Remove(handle);
  if (!client) return InvalidHandle(handle);
  return Run([&] {
    client->Dispose();
    return Ok();
  });
}

}  // namespace ombrasil::NativeApi
