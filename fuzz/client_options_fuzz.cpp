// lp_client_create must answer every text with one well-formed envelope,
// and a created client must dispose cleanly.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>
#include <string_view>

#include "common/json.h"
#include "config/sdk_folders.h"
#include "ombrasil/ombrasil.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Logging on makes a logs folder: keep it inside a folder of our own,
// removed when the process ends.
std::string& Folder() {
  static auto* folder = new std::string;
  return *folder;
}

bool Setup() {
  char dir[] = "/tmp/ombrasil-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr) std::abort();
  Folder() = dir;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
  });
  ::setenv("XDG_DATA_HOME", dir, 1);
  ombrasil::SdkFolders::SetBaseDirectoryForTesting(std::string(dir) + "/");
  return true;
}

const ombrasil::json::Value* Envelope(const char* reply, ombrasil::json::Value& root) {
  Check(reply != nullptr);
  ombrasil::json::ParseError error;
  Check(ombrasil::json::Parse(reply, ombrasil::json::Syntax::Strict, root, error));
  Check(root.is_object() && !root.members().empty() && root.members().front().name == "ok");
  Check(ombrasil::json::Serialize(root) == reply);  // compact
  return &root.members().front().value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  // The C interface takes NUL-terminated text: it ends at the first NUL.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text(bytes.substr(0, bytes.find('\0')));
  char* reply = lp_client_create(text.c_str());
  ombrasil::json::Value root;
  const ombrasil::json::Value* ok = Envelope(reply, root);
  Check(ok->is_bool());
  if (ok->as_bool()) {
    const ombrasil::json::Value* handle = root.Find("handle");
    Check(handle != nullptr && handle->is_number());
    const int64_t h = *handle->as_int64();
    Check(h > 0);
    char* disposed = lp_client_dispose(h);
    Check(std::string_view(disposed) == R"({"ok":true})");
    lp_free(disposed);
  } else {
    const ombrasil::json::Value* error = root.Find("error");
    Check(error != nullptr && error->is_object());
    const std::string* code = error->FindString("code");
    Check(code != nullptr && *code == "InvalidArgument");
    const std::string* message = error->FindString("message");
    Check(message != nullptr && message->rfind("Invalid client options: ", 0) == 0);
  }
  lp_free(reply);
  return 0;
}
