#pragma once
// Runs a program as a child process and waits for it: its exit status or
// the signal that ended it, and everything it wrote to stdout and stderr.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace ombrasil::test {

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

}  // namespace ombrasil::test
