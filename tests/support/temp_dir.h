#pragma once
// A fresh, empty directory that is removed with everything in it when the
// object goes away.
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrasil::test {

class TempDir {
 public:
  // Made under the system's temporary directory; `prefix` starts its name.
  explicit TempDir(std::string_view prefix = "ombrasil-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes `content` to `name` (folders made as needed); returns its path.
  std::filesystem::path WriteFile(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// Whole content of a file; empty when it cannot be read.
std::string ReadFileText(const std::filesystem::path& path);

}  // namespace ombrasil::test
