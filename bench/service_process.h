#pragma once
// Starts ombrasil_loopback_server (next to the running program) and talks
// to it with plain libcurl. It ends when this process closes its input.
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ombrasil::bench {

class ServiceProcess {
 public:
  ServiceProcess() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    std::string program(self);
    program = program.substr(0, program.rfind('/') + 1) + "ombrasil_loopback_server";
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    FILE* out = fdopen(from_child[0], "r");
    if (out != nullptr && std::fscanf(out, "%d", &port_) != 1) port_ = 0;
    if (out != nullptr) std::fclose(out);
  }
  ~ServiceProcess() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool ok() const { return port_ > 0; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Requests and distinct connections since the last Clear.
  struct Stats {
    long requests = -1;
    long connections = -1;
  };
  Stats Read() const {
    const std::string body = Call("GET", "/stats");
    Stats s;
    if (const char* r = std::strstr(body.c_str(), "\"requests\":")) s.requests = std::atol(r + 11);
    if (const char* c = std::strstr(body.c_str(), "\"connections\":")) s.connections = std::atol(c + 14);
    return s;
  }
  void Clear() const { Call("POST", "/clear"); }

 private:
  static size_t Append(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }
  std::string Call(const char* method, const char* path) const {
    std::string body;
    CURL* h = curl_easy_init();
    const std::string url = BaseUrl() + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    if (std::strcmp(method, "POST") == 0) curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    return body;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

}  // namespace ombrasil::bench
