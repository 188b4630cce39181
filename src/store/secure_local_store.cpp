#include "store/secure_local_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/posix_file.h"
#include "common/text.h"
#include "common/uuid.h"
#include "store/local_data_protector.h"
#include "store/sdk_compat.h"
#include "config/sdk_folders.h"

namespace ombrasil {
namespace {

constexpr char kBlankKey[] =
    "The value cannot be an empty string or composed entirely of whitespace.";

std::string NormalizeStoreName(std::optional<std::string_view> name) {
  if (!name) return std::string(SecureLocalStore::kDefaultStoreName);
  std::string_view trimmed = text::Trim(*name);
  // A name is one folder below "secure"; anything that could climb out of it
  // or end the path early goes to the default store instead.
  if (text::IsBlank(trimmed) || trimmed == "." || trimmed == ".." ||
      trimmed.find('/') != std::string_view::npos ||
      trimmed.find('\0') != std::string_view::npos) {
    return std::string(SecureLocalStore::kDefaultStoreName);
  }
  return std::string(trimmed);
}

[[noreturn]] void ThrowFileError(int err, const std::string& what) {
  throw std::system_error(err != 0 ? err : EIO, std::generic_category(), what);
}

// The whole file when it is a plain file of at most `limit` bytes.
std::optional<Bytes> ReadSmallFile(const std::string& path, size_t limit) {
  // O_NOFOLLOW: a link planted in place of a value is not followed.
  // O_NONBLOCK: a FIFO planted there must not hang the reader.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;
  Bytes content(static_cast<size_t>(st.st_size) + 1);
  size_t total = 0;
  for (;;) {
    if (total == content.size()) {
      if (content.size() > limit) return std::nullopt;  // grew while we read
      content.resize(content.size() + 4096);
    }
    ssize_t got = ::read(fd.get(), content.data() + total, content.size() - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  if (total > limit) return std::nullopt;
  content.resize(total);
  return content;
}

}  // namespace

SecureLocalStore::SecureLocalStore(std::optional<std::string_view> store_name)
    : store_name_(NormalizeStoreName(store_name)) {}

SecureLocalStore::SecureLocalStore(std::optional<std::string_view> store_name,
                                   std::string data_folder)
    : store_name_(NormalizeStoreName(store_name)), data_folder_(std::move(data_folder)) {}

std::string SecureLocalStore::StoreFolder() const {
  std::string folder = data_folder_ ? *data_folder_ : SdkFolders::PerUserDataFolder();
  folder = JoinPath(std::move(folder), "Ombrasil");
  folder = JoinPath(std::move(folder), kApplicationFolder);
  folder = JoinPath(std::move(folder), "secure");
  return JoinPath(std::move(folder), store_name_);
}

std::string SecureLocalStore::GetPath(std::string_view key) const {
  return JoinPath(StoreFolder(), HashKey(key) + ".bin");
}

std::string SecureLocalStore::HashKey(std::string_view key) { return SdkCompat::Sha256Hex(key); }

bool SecureLocalStore::TryGetString(std::string_view key, std::string& value) const noexcept {
  try {
    value.clear();
    std::optional<Bytes> blob = ReadSmallFile(GetPath(key), kMaxFileSize);
    if (!blob) return false;
    Bytes plain = LocalDataProtector::Unprotect(ByteView(*blob));
    value = text::SanitizeUtf8(
        std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    return !text::IsBlank(value);
  } catch (...) {
    value.clear();
    return false;
  }
}

void SecureLocalStore::SetString(std::optional<std::string_view> key,
                                 std::optional<std::string_view> value) const {
  if (!key) throw ArgumentNullError("key");
  if (text::IsBlank(*key)) throw ArgumentError(kBlankKey, "key");
  if (!value) throw ArgumentNullError("value");
  // Reading refuses bigger files, so a bigger value would be lost silently.
  if (value->size() > kMaxFileSize - LocalDataProtector::kHeaderSize) {
    throw ArgumentError("The value is too large for the store.", "value");
  }

  const std::string folder = StoreFolder();
  const std::string name = HashKey(*key);
  const std::string path = JoinPath(folder, name + ".bin");
  errno = 0;
  if (!SdkFolders::EnsureDirectory(folder)) {
    ThrowFileError(errno, "The store folder cannot be created: " + folder);
  }

  Bytes blob = LocalDataProtector::Protect(
      ByteView(reinterpret_cast<const uint8_t*>(value->data()), value->size()));

  // Write beside the target and rename over it: readers see the old file or
  // the new one, never half of one, and a crash cannot damage the value.
  const std::string temp = JoinPath(folder, "." + name + "." + NewUuidHex() + ".tmp");
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) ThrowFileError(errno, "The store file cannot be created: " + temp);
  try {
    if (!WriteAll(fd.get(), blob.data(), blob.size())) {
      ThrowFileError(errno, "The store file cannot be written: " + temp);
    }
    if (::fsync(fd.get()) != 0) ThrowFileError(errno, "The store file cannot be written: " + temp);
    if (::close(fd.Release()) != 0) ThrowFileError(errno, "The store file cannot be written: " + temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      ThrowFileError(errno, "The store file cannot be replaced: " + path);
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Make the rename itself durable; the value is already whole either way.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

void SecureLocalStore::Remove(std::string_view key) const noexcept {
  try {
    ::unlink(GetPath(key).c_str());
  } catch (...) {
  }
}

}  // namespace ombrasil
