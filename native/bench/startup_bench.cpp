// startup_bench: time from process start to the page's first script, measured on the real
// client under the current display. Each run starts the client with `--bench-startup` in a data
// folder of its own; the client reports, on the system-wide monotonic clock, when the first
// script of the page ran (the shell's start-up script, before any of the page's own), when the
// document was parsed with its entry module run, and when the page finished loading, then exits.
//
//   xvfb-run -a startup_bench [runs]      (default 10; the first run also creates the data folder)
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + ts.tv_nsec;
}

// One run: the marks in milliseconds after the spawn, by name.
std::map<std::string, double> run_once(const std::string& binary, const std::string& data_home) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env_text{"XDG_DATA_HOME=" + data_home};
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("XDG_DATA_HOME=")) continue;
    env_text.emplace_back(*e);
  }
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string flag = "--bench-startup";
  char* argv[] = {const_cast<char*>(binary.c_str()), flag.data(), nullptr};

  const std::uint64_t start = monotonic_ns();
  pid_t pid;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, env.data()) != 0) {
    std::perror("spawn");
    std::exit(1);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);

  std::map<std::string, double> marks;
  char name[64];
  unsigned long long at;
  for (std::size_t pos = 0; (pos = text.find("qvn-bench ", pos)) != std::string::npos; ++pos) {
    if (std::sscanf(text.c_str() + pos, "qvn-bench %63s %llu", name, &at) == 2) {
      marks[name] = static_cast<double>(at - start) / 1e6;
    }
  }
  return marks;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string binary = QVN_CLIENT_BINARY;
  const auto data_home =
      std::filesystem::temp_directory_path() / ("qvn-startup-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(data_home);

  std::map<std::string, std::vector<double>> all;
  std::map<std::string, double> first;
  for (int i = 0; i < runs; ++i) {
    auto marks = run_once(binary, data_home.string());
    if (marks.empty()) {
      std::fprintf(stderr, "run %d reported nothing (no display?)\n", i);
      return 1;
    }
    if (i == 0)
      first = marks;
    else
      for (auto& [name, ms] : marks) all[name].push_back(ms);
  }
  std::filesystem::remove_all(data_home);

  std::printf("client start-up, %d runs after a first run that creates the data folder\n",
              runs - 1);
  std::printf("%-22s %10s %10s %10s %12s\n", "mark (ms after spawn)", "min", "median", "max",
              "first run");
  for (const char* name : {"first-script", "dom-content-loaded", "load"}) {
    auto& v = all[name];
    if (v.empty()) {
      std::printf("%-22s %10s %10s %10s %12.1f\n", name, "-", "-", "-", first[name]);
      continue;
    }
    std::ranges::sort(v);
    std::printf("%-22s %10.1f %10.1f %10.1f %12.1f\n", name, v.front(), v[v.size() / 2], v.back(),
                first[name]);
  }
  return 0;
}
