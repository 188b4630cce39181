#pragma once
// Small POSIX file helpers shared by the log files, the settings files and
// the protected store.
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrasil {

// Owns one file descriptor and closes it at the end of its scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, for a caller that must see close()'s result.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Writes all `size` bytes, looping over short writes and EINTR; false on
// any other failure, with errno set.
bool WriteAll(int fd, const void* data, size_t size);

// Creates `dir` and its missing parents with mode 0700; true when it is a
// directory afterwards.
bool MakeDirectories(const std::string& dir);

// `base` and `part` with exactly one "/" between them.
std::string JoinPath(std::string base, std::string_view part);

}  // namespace ombrasil
