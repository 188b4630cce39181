// Exports that need no service: version, device identifier, client life.
#include <cstdlib>

#include "store/persisted_hardware_identifier.h"
#include "native/exports.h"
#include "native/native_api.h"
#include "ombrasil/ombrasil.h"
#include "ombrasil_version.h"

using namespace ombrasil;

extern "C" {

LP_API char* lp_version(void) {
  return Exports::Reply([] {
    return NativeApi::Ok([](json::Writer& w) {
      w.Key("version");
      w.String(OMBRASIL_VERSION_TEXT);
    });
  });
}

LP_API char* lp_hardware_id(void) {
  return Exports::Reply([] {
    return NativeApi::Run([] {
      std::string id = GetOrCreateHardwareIdentifier();
      return NativeApi::Ok([&](json::Writer& w) {
        w.Key("hardwareId");
        w.String(id);
      });
    });
  });
}

LP_API char* lp_client_create(const char* options_json) {
  return Exports::Reply([&] { return NativeApi::CreateClient(Exports::Decode(options_json)); });
}

LP_API char* lp_client_dispose(int64_t handle) {
  return Exports::Reply([&] { return NativeApi::Dispose(handle); });
}

LP_API void lp_free(void* reply) { std::free(reply); }

}  // extern "C"
