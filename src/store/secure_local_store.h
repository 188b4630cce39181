#pragma once
// Small text values that survive the process without lying on disk in
// readable form: one file per key under
//   <per-user data folder>/Ombrasil/Ombrasil.SDK/secure/<store>/<sha256(key)>.bin
// each holding a LocalDataProtector blob of the value's UTF-8 bytes.
//
// The encryption only binds a file to this machine and user; against other
// local users the files are kept private by their modes (folders 0700,
// files 0600).
//
// No lock and no cache: the files are the state. Instances with the same
// store name share the same files. Writers replace a file whole through a
// rename, so the last writer wins and a reader sees either value, never a
// mixture. Any thread.
#include <optional>
#include <string>
#include <string_view>

namespace ombrasil {

class SecureLocalStore {
 public:
  static constexpr std::string_view kApplicationFolder = "Ombrasil.SDK";
  static constexpr std::string_view kDefaultStoreName = "default";

  // `store_name` is trimmed; a missing or blank name, or one that could
  // leave the store folder ("/", NUL, "." or ".."), becomes "default".
  // Touches no file.
  explicit SecureLocalStore(std::optional<std::string_view> store_name = std::nullopt);

  // Test seam: the same store rooted at `data_folder` instead of the
  // per-user data folder.
  SecureLocalStore(std::optional<std::string_view> store_name, std::string data_folder);

  // Returns true when a usable (non-blank) value was found under `key` and
  // sets `value` to it. A blank stored value returns false but is still
  // handed out in `value`; on any other outcome `value` is cleared. Every
  // problem (no file, unreadable, damaged, foreign, oversized, not a plain
  // file) reads as not found. Never throws.
  bool TryGetString(std::string_view key, std::string& value) const noexcept;

  // Stores `value` under `key`, replacing any earlier one. Throws
  // ArgumentNullError naming "key" or "value" when absent, ArgumentError
  // naming "key" when it is empty or white space, std::system_error when the
  // folder or file cannot be created or written, CryptographicError when
  // encryption fails. Creates missing folders.
  void SetString(std::optional<std::string_view> key, std::optional<std::string_view> value) const;

  // Deletes the value under `key` if there is one. Never throws.
  void Remove(std::string_view key) const noexcept;

  // The file path of `key` (absolute).
  std::string GetPath(std::string_view key) const;

  // SHA-256 of the UTF-8 bytes of `key`, 64 lower-case hexadecimal digits.
  static std::string HashKey(std::string_view key);

  const std::string& store_name() const { return store_name_; }

  // Values larger than this are not stored by anyone; a bigger file is
  // treated as damaged rather than read into memory.
  static constexpr size_t kMaxFileSize = 1 << 20;

 private:
  std::string StoreFolder() const;

  std::string store_name_;
  std::optional<std::string> data_folder_;  // test seam; per-user folder when absent
};

}  // namespace ombrasil
