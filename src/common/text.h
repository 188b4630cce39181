#pragma once
// Small text helpers shared by every layer.
#include <string>
#include <string_view>

namespace ombrasil::text {

// Replaces every malformed UTF-8 sequence with U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);
// Whether SanitizeUtf8 would leave `bytes` as they are.
bool IsValidUtf8(std::string_view bytes);

// White space as the service's platform sees it: ASCII space, \t \n \v \f \r,
// and the Unicode space separators (U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000, U+0085).
bool IsBlank(std::string_view s);         // empty or only white space
std::string_view Trim(std::string_view s);  // both ends, same white space set

// A UTF-8 byte-order mark at the start, if any, removed.
std::string_view WithoutByteOrderMark(std::string_view s);

}  // namespace ombrasil::text
