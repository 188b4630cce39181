// Usage reporting and the usage query.
#include <stdexcept>

#include "native/exports.h"
#include "native/license_client.h"
#include "native/native_api.h"
#include "ombrasil/ombrasil.h"

using namespace ombrasil;

extern "C" {

LP_API char* lp_client_report_usage(int64_t handle, const char* /*events_json*/) {
  return Exports::Reply([&] {
    return NativeApi::WithClient(handle, [&](LicenseClient&) -> std::string {
      throw std::runtime_error("lp_client_report_usage is not available in this build.");
    });
  });
}

LP_API char* lp_client_usage(int64_t handle, const char* /*query_json*/) {
  return Exports::Reply([&] {
    return NativeApi::WithClient(handle, [&](LicenseClient&) -> std::string {
      throw std::runtime_error("lp_client_usage is not available in this build.");
    });
  });
}

}  // extern "C"
