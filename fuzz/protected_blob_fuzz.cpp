// The protected-blob reader refuses every blob it did not make with a
// CryptographicError and nothing else; one it made reads back. The key
// derivation is slow on purpose, so most inputs here stop at the frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "store/local_data_protector.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ombrasil::LocalDataProtector;
  const ombrasil::ByteView blob(data, size);
  // A first byte 0xFF asks for a round trip of the rest as plaintext.
  if (size > 0 && data[0] == 0xFF) {
    const ombrasil::ByteView plain(data + 1, size - 1);
    const ombrasil::Bytes made = LocalDataProtector::Protect(plain);
    Check(made.size() == LocalDataProtector::kHeaderSize + plain.size());
    const ombrasil::Bytes back = LocalDataProtector::Unprotect(ombrasil::ByteView(made));
    Check(back.size() == plain.size() &&
          std::equal(back.begin(), back.end(), plain.begin()));
    return 0;
  }
  try {
    (void)LocalDataProtector::Unprotect(blob);
    // Forging a tag by chance is not something a fuzzer does.
    std::abort();
  } catch (const ombrasil::CryptographicError&) {
  }
  return 0;
}
