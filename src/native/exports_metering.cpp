// Meter consume and balance.
#include <stdexcept>

#include "native/exports.h"
#include "native/native_api.h"
#include "native/license_client.h"
#include "ombrasil/ombrasil.h"

using namespace ombrasil;

extern "C" {

LP_API char* lp_client_meter_balance(int64_t handle) {
  return Exports::Reply([&] {
    return NativeApi::WithClient(handle, [&](LicenseClient&) -> std::string {
      throw std::runtime_error("lp_client_meter_balance is not available in this build.");
    });
  });
}

LP_API char* lp_client_meter_consume(int64_t handle, const char* request_json) {
  return Exports::Reply([&] {
    auto request = Exports::Decode(request_json);
    return NativeApi::WithClient(handle, [&](LicenseClient&) -> std::string {
      throw std::runtime_error("lp_client_meter_consume is not available in this build.");
    });
  });
}

}  // extern "C"
