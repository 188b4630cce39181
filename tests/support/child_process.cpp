#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ombrasil::test {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    read = fds[0];
    write = fds[1];
  }
};

pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void ReadAll(int fd, std::string& out) {
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  Pipe in, out, err;
  const pid_t pid = Spawn(argv, in.read, out.write, err.write);
  close(in.read);
  close(out.write);
  close(err.write);
  std::thread feeder([fd = in.write, &input] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  ProgramResult result;
  std::thread err_reader([&] { ReadAll(err.read, result.err); });
  ReadAll(out.read, result.out);
  err_reader.join();
  feeder.join();
  close(out.read);
  close(err.read);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = ExitCode(status);
  return result;
}

ChildProgram::ChildProgram(const std::vector<std::string>& argv) {
  Pipe out, err;
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = Spawn(argv, null_in, out.write, err.write);
  close(null_in);
  close(out.write);
  close(err.write);
  out_fd_ = out.read;
  err_fd_ = err.read;
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

ChildProgram::~ChildProgram() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  close(out_fd_);
  close(err_fd_);
}

std::optional<std::string> ChildProgram::ReadLine(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    const size_t end = out_buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out_fd_, buffer, sizeof(buffer));
    if (n == 0) return std::nullopt;
    if (n > 0) out_buffer_.append(buffer, static_cast<size_t>(n));
  }
}

void ChildProgram::Signal(int signal_number) { kill(pid_, signal_number); }

int ChildProgram::Wait() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return ExitCode(status);
}

std::string ChildProgram::Errors() {
  std::string err;
  ReadAll(err_fd_, err);
  return err;
}

}  // namespace ombrasil::test
