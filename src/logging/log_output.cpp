#include "logging/log_output.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "common/posix_file.h"

namespace ombrasil::logging {
namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

}  // namespace

// One lock per log file for the whole process. Leaked on purpose so a
// logger used during exit never finds it destroyed. The map only grows by
// one entry per distinct file, that is per day and folder.
std::mutex& LogFileLock(const std::string& path) {
  static auto* guard = new std::mutex;
  static auto* locks = new std::unordered_map<std::string, std::mutex>;
  std::string key = std::filesystem::path(path).lexically_normal().string();
  std::lock_guard<std::mutex> lock(*guard);
  return (*locks)[key];  // elements never move once created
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
