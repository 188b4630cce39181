#pragma once
// The host name as the kernel reports it.
#include <optional>
#include <string>

namespace ombrasil::host {

// The host name from gethostname, cut at its first NUL; nullopt when the
// call fails. Not trimmed or shortened: each user decides, because the store
// key and the device identifier depend on their own exact forms. Any thread.
std::optional<std::string> RawHostName();

}  // namespace ombrasil::host
