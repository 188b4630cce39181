#pragma once
// Programs of the build run as child processes: to their end with their
// output and exit status, with a time limit and a changed environment, or
// left running for tests that read their output and send them signals.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrasil::test {

struct ProgramResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program's path) to its end, with `input` on
// its standard input.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "");

struct ChildResult {
  bool exited = false;     // ended through exit()
  int status = -1;         // exit status when exited
  int signal = 0;          // the signal that ended it, else 0
  bool timed_out = false;  // killed after the time limit
  std::string output;      // stdout and stderr, interleaved

  // "exit 3", "signal 11 (Segmentation fault)", "timed out", with the output.
  std::string Describe() const;
};

// argv[0] is the program's path. `env` is added to (or replaces in) this
// process's environment. A child still running after `limit` is killed.
ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// A program left running; killed and reaped when the object goes away.
class ChildProgram {
 public:
  explicit ChildProgram(const std::vector<std::string>& argv);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // The first line of standard output (without its newline); nullopt when
  // the program closed its output, or wrote no line within `limit`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void Signal(int signal_number);
  // Waits for the program to end; its exit code, or -1 when a signal killed it.
  int Wait();
  // Standard error so far (after Wait: all of it).
  std::string Errors();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buffer_;
  bool reaped_ = false;
};

}  // namespace ombrasil::test
