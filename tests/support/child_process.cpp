/*
 * Starts programs with posix_spawn and collects their output through pipes, in three styles. One
 * call feeds input and gathers both output streams on separate threads, another merges the streams
 * and enforces a deadline, and an object keeps a program running while a test talks to it. They
 * share the same spawn and reap helpers. In each case the parent closes its copies of the child's
 * pipe ends straight after the start, because a reader sees end of file only when no write end is
 * left open.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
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
    // Close-on-exec keeps these descriptors out of other children started meanwhile; an inherited
    // write end would hold back end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    read = fds[0];
    write = fds[1];
  }
};

// `in_fd` < 0 leaves this process's standard input to the child.
pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd,
            char* const* envp = environ) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so the child keeps descriptors 0 to 2 while the
  // originals close at exec.
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives the spawn call; the list must end in a null
  // pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Appends until end of file or an error other than EINTR. On a non-blocking descriptor an empty
// pipe is such an error, so the call returns with what was there; `Errors` relies on this.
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

// The child's wait status, once it has ended.
int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  Pipe in, out, err;
  const pid_t pid = Spawn(argv, in.read, out.write, err.write);
  close(in.read);
  close(out.write);
  close(err.write);
  // Input and both outputs move at the same time because a pipe holds a limited amount. If one
  // thread did them in turn, the child could block on a full pipe while this process waited on
  // another.
  std::thread feeder([fd = in.write, &input] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Closing the write end is what tells the child its input is over.
    close(fd);
  });
  ProgramResult result;
  std::thread err_reader([&] { ReadAll(err.read, result.err); });
  ReadAll(out.read, result.out);
  err_reader.join();
  feeder.join();
  close(out.read);
  close(err.read);
  result.exit_code = ExitCode(Reap(pid));
  return result;
}

// The timeout is tested first because a child killed at the deadline also carries signal 9 and
// would otherwise read as an ordinary signal death.
std::string ChildResult::Describe() const {
  std::string out;
  if (timed_out) out = "timed out";
  else if (exited) out = "exit " + std::to_string(status);
  else out = "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  if (!output.empty()) out += "; output:\n" + output;
  return out;
}

ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     std::chrono::milliseconds limit) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) vars[name] = value;
  std::vector<std::string> env_text;
  for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Taken only once `env_text` is complete, since growing the vector could move the strings and
  // leave these pointers dangling.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  ChildResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.output = "pipe failed";
    return result;
  }
  pid_t pid = -1;
  try {
    pid = Spawn(argv, -1, fds[1], fds[1], envp.data());
  } catch (const std::exception& e) {
    ::close(fds[0]);
    ::close(fds[1]);
    result.output = e.what();
    return result;
  }
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so 0.4 ms left counts as 0 and ends the wait. It also means poll
    // never gets a negative timeout, which would wait without limit.
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // A killed child is reaped here too, so it leaves no zombie and `signal` is filled in beside
  // `timed_out`.
  const int status = Reap(pid);
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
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
  // Lets `Errors` return while the program still runs, rather than block until it closes standard
  // error.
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

// Bytes after the newline stay in `out_buffer_` for the next call: "a\nb" returns "a" and keeps
// "b". Text without a newline is kept there as well when the result is nullopt.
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
  const int status = Reap(pid_);
  // Keeps the destructor from signalling a pid that the system may have given to another process.
  reaped_ = true;
  return ExitCode(status);
}

// Reading empties the pipe, so a second call returns only what was written since the first.
std::string ChildProgram::Errors() {
  std::string err;
  ReadAll(err_fd_, err);
  return err;
}

}  // namespace ombrasil::test
