#include "logging/log_output.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <new>

#include "common/fork_safety.h"
#include "common/posix_file.h"

namespace ombrasil::logging {
namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

// One lock per log file for the whole process. Leaked on purpose so a
// logger used during exit never finds it destroyed. The map only grows by
// one entry per distinct file, that is per day and folder.
struct FileLocks {
  std::mutex guard;  // guards the map; never held across file I/O
  // Elements never move once created. Ordered, so a fork takes the locks
  // in one order every time.
  std::map<std::string, std::mutex> by_path;
};

// A fork takes every lock, so no append is half done at it and the child
// has no lock that one of the parent's threads holds.
void LockAll(void* arg) {
  auto* locks = static_cast<FileLocks*>(arg);
  locks->guard.lock();
  for (auto& entry : locks->by_path) entry.second.lock();
}

void UnlockAll(void* arg) {
  auto* locks = static_cast<FileLocks*>(arg);
  for (auto& entry : locks->by_path) entry.second.unlock();
  locks->guard.unlock();
}

void RenewAll(void* arg) {
  auto* locks = static_cast<FileLocks*>(arg);
  for (auto& entry : locks->by_path) new (&entry.second) std::mutex;
  new (&locks->guard) std::mutex;
}

FileLocks& Locks() {
  static FileLocks* locks = [] {
    auto* fresh = new FileLocks;
    // A line may be logged under an outer lock or inside a section; an
    // append holds its lock across plain file I/O only. So after the gate,
    // before the short locks.
    ForkSafety::Register(ForkSafety::kSectionGate + 5, &LockAll, &UnlockAll, &RenewAll, fresh);
    return fresh;
  }();
  return *locks;
}

// Made when the library is loaded, so no thread is ever inside its first
// use when the host forks.
[[maybe_unused]] const bool g_made = (Locks(), true);

}  // namespace

std::mutex& LogFileLock(const std::string& path) {
  FileLocks& locks = Locks();
  std::string key = std::filesystem::path(path).lexically_normal().string();
  std::lock_guard<std::mutex> lock(locks.guard);
  return locks.by_path[key];
}

bool WriteToStdout(std::string_view text) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);

  // A SIGPIPE already pending belongs to someone else; leave it alone.
  sigset_t pending;
  sigemptyset(&pending);
  const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;

  sigset_t old_mask;
  const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask) == 0;
  const bool ok = WriteAll(STDOUT_FILENO, text.data(), text.size());
  const int write_errno = errno;

  if (masked) {
    if (!ok && write_errno == EPIPE && !was_pending) {
      const struct timespec no_wait = {0, 0};
      int sig;
      do {
        sig = sigtimedwait(&pipe_set, nullptr, &no_wait);
      } while (sig < 0 && errno == EINTR);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
  errno = write_errno;
  return ok;
}

bool AppendToLogFile(const std::string& path, std::mutex& file_lock, std::string_view text) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  std::lock_guard<std::mutex> lock(file_lock);
  // O_NOFOLLOW: a link planted at the name cannot redirect the appends.
  // O_NONBLOCK: a FIFO planted there cannot hang the logging thread; it is
  // then refused below as not a regular file.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  bool ok = false;
  int failure = EINVAL;  // not a regular file
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (st.st_uid != ::geteuid() || st.st_nlink != 1) {
    // Planted by someone else in a folder they can write to, or a second
    // name of a file that lives elsewhere: not ours to append to.
    failure = EACCES;
  } else if (S_ISREG(st.st_mode)) {
    std::string data;
    if (st.st_size == 0) data.append(kBom, 3);
    data.append(text);
    ok = WriteAll(fd, data.data(), data.size());
    failure = errno;
  }
  ::close(fd);
  if (!ok) errno = failure;
  return ok;
}

}  // namespace ombrasil::logging
