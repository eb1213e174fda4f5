// PgCluster: a PostgreSQL 15 cluster of Debian's packages for one test, in a temporary folder,
// listening only on a Unix socket in that folder (no TCP). The server refuses to run as root,
// so a root test runs it as the unprivileged user "nobody" (the folder is handed over to it).
// Every wait is bounded; the server is stopped when the cluster goes (and killed by the kernel
// should the test process die first).
#pragma once

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace line_test {

class PgCluster {
 public:
  static constexpr char kBinDir[] = "/usr/lib/postgresql/15/bin";
  static constexpr char kUser[] = "line";
  static constexpr uid_t kNobody = 65534;

  static bool Available() {
    return ::access((std::string(kBinDir) + "/initdb").c_str(), X_OK) == 0 &&
           ::access((std::string(kBinDir) + "/postgres").c_str(), X_OK) == 0;
  }
  static std::string SkipReason() {
    return std::string("PostgreSQL 15 binaries not found in ") + kBinDir +
           " (scripts/setup installs them)";
  }

  PgCluster() {
    char pattern[] = "/tmp/qm-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    if (::geteuid() == 0 && ::chown(dir_.c_str(), kNobody, kNobody) != 0) return;
    initialised_ = Run({std::string(kBinDir) + "/initdb", "-D", (dir_ / "data").string(), "-U",
                        kUser, "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
                       /*wait=*/true) == 0;
  }
  ~PgCluster() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool initialised() const { return initialised_; }
  bool running() const { return pid_ > 0; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string Conninfo() const {
    return "host=" + dir_.string() + " user=" + kUser + " dbname=postgres";
  }

  // Starts the server and waits (at most 30 s) until it takes connections.
  bool Start() {
    if (!initialised_ || pid_ > 0) return pid_ > 0;
    pid_ = Run({std::string(kBinDir) + "/postgres", "-D", (dir_ / "data").string(), "-c",
                "listen_addresses=", "-k", dir_.string(), "-c", "fsync=off", "-c",
                "max_connections=250"},
               /*wait=*/false);
    if (pid_ <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (PQping(Conninfo().c_str()) == PQPING_OK) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return false;
  }

  // Fast shutdown (connections are cut), at most 30 s, then the server is killed.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = 0;
  }

 private:
  // Runs a program of the server as its user, its output into the folder's log. With `wait`
  // its exit status, else its process id.
  int Run(std::vector<std::string> args, bool wait) {
    if (::geteuid() == 0) {
      // setpriv changes the user and then asks for the kill signal should this process die.
      args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 "--pdeathsig=KILL"});
    }
    const std::string log = (dir_ / "server.log").string();
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (!wait) return pid;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path dir_;
  bool initialised_ = false;
  pid_t pid_ = 0;
};

// Skips the test, saying why, when the server's binaries are not installed.
#define QM_REQUIRE_POSTGRES()                                                     \
  do {                                                                            \
    if (!::line_test::PgCluster::Available()) GTEST_SKIP() << ::line_test::PgCluster::SkipReason(); \
  } while (0)

}  // namespace line_test
