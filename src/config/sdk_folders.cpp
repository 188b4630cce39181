#include "config/sdk_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "common/fork_safety.h"
#include "common/posix_file.h"
#include "common/uuid.h"

namespace ombrasil {
namespace {

bool IsAbsolute(const char* s) { return s != nullptr && s[0] == '/'; }

std::optional<std::string> ReadBaseDirectory() {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size()) {
      std::string exe(buf.data(), static_cast<size_t>(n));
      const size_t slash = exe.rfind('/');
      if (exe.empty() || exe[0] != '/' || slash == std::string::npos) return std::nullopt;
      return exe.substr(0, slash + 1);
    }
    if (buf.size() >= 65536) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// Test override of the base directory: unset = the real one.
struct BaseOverride {
  std::mutex lock;
  bool active = false;
  std::optional<std::string> dir;
};

BaseOverride& Override() {
  static auto* o = new BaseOverride;
  static const bool fork_safe = (ForkSafety::RegisterLock(ForkSafety::kInnerLocks, o->lock), true);
  (void)fork_safe;
  return *o;
}

struct WriteCheck {
  std::mutex lock;
  bool done = false;
  bool writable = false;
};

// Leaked on purpose, as all process-wide state of the library.
WriteCheck& Check() {
  static auto* c = new WriteCheck;
  // Held across the check's file I/O, which a fork waits for.
  static const bool fork_safe =
      (ForkSafety::RegisterLock(ForkSafety::kOuterLocks + 5, c->lock), true);
  (void)fork_safe;
  return *c;
}

std::string HomeDirectory() {
  const char* home = ::secure_getenv("HOME");
  // A relative HOME would put the user's files under the working directory.
  if (IsAbsolute(home)) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  for (int attempt = 0; attempt < 6; ++attempt) {
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc = 0;
    {
      // The password database keeps locks of its own; a fork must not
      // leave one held by this thread.
      const ForkSafety::Section in_libc_lookup;
      rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
    }
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == 0 && found != nullptr && IsAbsolute(found->pw_dir)) return found->pw_dir;
    break;
  }
  return "/";
}

// Missing, or a folder (not a link) of the effective user that group and
// others cannot write to: nobody else can plant files or links in it.
bool PrivateOrMissing(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::string> SdkFolders::BaseDirectory() {
  {
    BaseOverride& o = Override();
    std::lock_guard<std::mutex> lock(o.lock);
    if (o.active) return o.dir;
  }
  // The executable of a running process does not move.
  static const auto* real = new std::optional<std::string>(ReadBaseDirectory());
  return *real;
}

std::string SdkFolders::PerUserDataFolder() {
  const char* xdg = ::secure_getenv("XDG_DATA_HOME");
  if (IsAbsolute(xdg)) return xdg;
  return JoinPath(HomeDirectory(), ".local/share");
}

bool SdkFolders::EnsureDirectory(const std::string& path) { return MakeDirectories(path); }

std::string SdkFolders::UserFolder() { return JoinPath(PerUserDataFolder(), "Ombrasil/OmbrasilApp"); }

bool SdkFolders::CanCreateFileIn(const std::string& dir) {
  if (dir.empty() || dir.find('\0') != std::string::npos) return false;
  std::string unique;
  try {
    unique = NewUuidHex();
  } catch (...) {
    return false;  // no random name, no check
  }
  const std::string path = JoinPath(dir, ".ombrasil-write-check-" + unique + ".tmp");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Unlinked before closing so the name is gone even if close fails.
  const bool removed = ::unlink(path.c_str()) == 0;
  const bool closed = ::close(fd) == 0;
  return removed && closed;
}

bool SdkFolders::AppFolderWritable() {
  WriteCheck& c = Check();
  std::lock_guard<std::mutex> lock(c.lock);
  if (!c.done) {
    const std::optional<std::string> base = BaseDirectory();
    c.writable = base.has_value() && CanCreateFileIn(*base);
    c.done = true;
  }
  return c.writable;
}

std::string SdkFolders::WritableFolder() {
  if (AppFolderWritable()) {
    if (std::optional<std::string> base = BaseDirectory()) return *base;
  }
  return UserFolder();
}

std::string SdkFolders::LogsFolder() {
  const std::string candidates[] = {WritableFolder(), UserFolder()};
  for (const std::string& candidate : candidates) {
    std::string logs = JoinPath(candidate, "Logs");
    if (EnsureDirectory(logs)) return logs;
  }
  const char* tmp = ::secure_getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp/";
  if (base.back() != '/') base.push_back('/');
  if (PrivateOrMissing(base + "Ombrasil") && PrivateOrMissing(base + "Ombrasil/Logs")) {
    return base + "Ombrasil/Logs";
  }
  return base + "Ombrasil-" + std::to_string(::geteuid()) + "/Logs";
}

void SdkFolders::ResetForTesting() {
  WriteCheck& c = Check();
  std::lock_guard<std::mutex> lock(c.lock);
  c.done = false;
  c.writable = false;
}

void SdkFolders::SetBaseDirectoryForTesting(std::optional<std::string> dir) {
  BaseOverride& o = Override();
  std::lock_guard<std::mutex> lock(o.lock);
  o.active = true;
  o.dir = std::move(dir);
}

void SdkFolders::ResetBaseDirectoryForTesting() {
  BaseOverride& o = Override();
  std::lock_guard<std::mutex> lock(o.lock);
  o.active = false;
  o.dir.reset();
}

}  // namespace ombrasil
