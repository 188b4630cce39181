#pragma once
// The description of a caught failure, as log lines and replies show it.
#include <exception>
#include <string>

namespace ombrasil {

// The failure's own what() text; a fixed text for a failure that is not a
// std::exception. Never throws except on memory exhaustion.
std::string FailureText(const std::exception_ptr& failure);

}  // namespace ombrasil
