// A `vexdig serve` child process against the fixture model, on 127.0.0.1 only, for the
// end-to-end tests of the server.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"
#include "test_paths.h"

// Starts the server binary through a shell with a controlled environment and its output redirected
// to files, so tests can talk to it over HTTP. A test takes a port from free_port, constructs
// ServeProcess with it and calls wait_ready before sending requests. Both waits poll has_exited,
// which reaps the child and keeps its status, and the destructor relies on that record to decide
// whether a process is left to kill.
extern char** environ;

namespace serve_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binding to port 0 makes the kernel pick an unused port, which getsockname reads back. The socket
// is closed before returning so that the server can bind the port itself.
inline std::uint16_t free_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  (void)::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  (void)::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(sock);
  return ntohs(address.sin_port);
}

inline std::vector<std::string> test_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Each name ends in "=" so that only that exact variable is dropped: "NO_COLOR=1" goes,
    // "NO_COLORS=1" would stay. Dropping comes first so the values appended below have no
    // inherited duplicates.
    for (const char* name : {"CORVANE_CACHE_DIR=", "HF_HOME=", "HF_ENDPOINT=", "NO_COLOR=", "CLICOLOR_FORCE=",
                             "VEXDIG_LOG=", "VEXDIG_BATCH_SIZE="}) {
      if (text.starts_with(name)) goto skip;
    }
    env.push_back(text);
  skip:;
  }
  env.push_back(std::string("CORVANE_CACHE_DIR=") + CORVANE_MODEL_CACHE);
  env.push_back("HF_ENDPOINT=http://127.0.0.1:1");
  env.push_back("NO_COLOR=1");
  return env;
}

// A running `vexdig serve`, its outputs collected in files; killed when destroyed.
class ServeProcess {
 public:
  ServeProcess(const fs::path& project, std::uint16_t port, const fs::path& logs) : port_(port), logs_(logs) {
    const std::string command = fmt_command(project, port);
    std::vector<std::string> args = {"/bin/sh", "-c", command};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = test_environment();
    std::vector<char*> envp;
    // envp holds pointers into the strings of env, as argv does into args, so neither vector may
    // change or go away before posix_spawn returns.
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), envp.data()), 0);
  }
  ~ServeProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  [[nodiscard]] std::string out() const { return read_or_empty(logs_ / "out"); }
  [[nodiscard]] std::string err() const { return read_or_empty(logs_ / "err"); }

  // Waits (bounded) until /health answers; false when the process ended first.
  bool wait_ready() {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1);
    // 600 rounds with a 100 ms pause give about a minute, plus the time spent in the requests.
    for (int i = 0; i < 600; ++i) {
      if (has_exited()) return false;
      if (auto res = client.Get("/health"); res && res->status == 200) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Waits (bounded) for the exit status.
  int wait_exit() {
    // A child still running after about a minute leaves status_ at -1, which no real exit
    // produces.
    for (int i = 0; i < 600 && !has_exited(); ++i) std::this_thread::sleep_for(100ms);
    return status_;
  }

 private:
  static std::string read_or_empty(const fs::path& path) {
    try {
      return test_support::read_file(path);
    } catch (const std::exception&) {
      return "";
    }
  }
  std::string fmt_command(const fs::path& project, std::uint16_t port) const {
    // With exec the server replaces the shell and keeps its pid, so pid_ names the server itself
    // for kill and waitpid.
    return "exec '" + std::string(VEXDIG_BINARY) + "' serve '" + project.string() + "' --port " + std::to_string(port) +
           " > '" + (logs_ / "out").string() + "' 2> '" + (logs_ / "err").string() + "'";
  }
  bool has_exited() {
    // A reaped pid may be reused by the system, so once exited_ is set the pid is neither waited
    // for nor killed again.
    if (exited_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // Death by signal is reported the way a shell does: SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exited_;
  }

  pid_t pid_ = -1;
  std::uint16_t port_;
  fs::path logs_;
  bool exited_ = false;
  int status_ = -1;
};

inline httplib::Headers host_header(std::uint16_t port) {
  return {{"Host", "127.0.0.1:" + std::to_string(port)}};
}

}  // namespace serve_test
