#include "common/failure_text.h"

namespace ombrasil {

std::string FailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown failure occurred.";
  }
}

}  // namespace ombrasil
