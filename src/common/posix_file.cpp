#include "common/posix_file.h"

#include <sys/stat.h>

#include <cerrno>

namespace ombrasil {

bool WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool MakeDirectories(const std::string& dir) {
  if (dir.empty() || dir.find('\0') != std::string::npos) return false;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Walk every prefix that ends before a "/"; existing ones are fine.
  for (size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
    if (dir[pos - 1] == '/') continue;
    const std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string JoinPath(std::string base, std::string_view part) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty() || base.back() != '/') base.push_back('/');
  base.append(part);
  return base;
}

}  // namespace ombrasil
