/*
 * Gives store tests a fixture with its own temporary folder and small helpers to write files, read
 * them back, and check modes and byte content. A test builds paths under the fixture's root and
 * passes them to the helpers, which keep no state of their own.
 */
#pragma once
// A private temporary folder per test, removed afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/sdk_compat.h"
#include "support/temp_dir.h"

namespace ombrasil::store_test {

class TempFolder : public ::testing::Test {
 protected:
  const std::string& root() const { return root_; }

 private:
  // Must stay declared before `root_`, whose initializer reads this member.
  test::TempDir folder_{"ombrasil-store"};
  std::string root_ = folder_.path().string();
};

// A file that cannot be opened gives empty Bytes, the same result as an empty file.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

inline void WriteFile(const std::string& path, const std::string& content) {
  WriteFile(path, Bytes(content.begin(), content.end()));
}

// Looks at a symbolic link itself, not its destination; 0 also stands for a failed lookup.
inline mode_t ModeOf(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline ByteView View(std::string_view s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

inline bool IsLowerHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace ombrasil::store_test
