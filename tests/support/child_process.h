#pragma once
// Programs of the build run as child processes, for tests of command-line
// tools: their output, their exit status, and signals sent to them.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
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
