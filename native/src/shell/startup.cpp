// The start-up thread and the one way start-up ends on failure.
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "shell/app.h"

namespace qvn::shell {

namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

struct StartupJob {
  std::function<std::expected<Context, std::string>()> make;
  std::optional<std::expected<Context, std::string>> result;
};

void* run_startup_job(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  job->result = job->make();
  return nullptr;
}

void on_fatal_signal(int sig) {
  // Only async-signal-safe calls: the heap may be what broke.
  static constexpr char kHead[] = "quorvane: fatal signal, backtrace:\n";
  ssize_t ignored = write(STDERR_FILENO, kHead, sizeof kHead - 1);
  (void)ignored;
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  raise(sig);  // the handler was reset: the default action (core, exit status) follows
}

}  // namespace

void report_fatal_signals() {
  // backtrace() loads libgcc on first use, which is not safe inside the handler: do it now.
  void* warm[1];
  backtrace(warm, 1);
  struct sigaction action{};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &action, nullptr);
}

void fail_startup(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  // Quick exit: nothing half-built should run its destructors (watcher threads, the web view).
  _exit(101);
}

Context build_context_on_startup_thread(std::function<std::expected<Context, std::string>()> make) {
  StartupJob job{std::move(make), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStartupStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_startup_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fail_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_setname_np(thread, "qvn-startup");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fail_startup("the generated application context failed during its creation: " +
                 (job.result ? job.result->error() : std::string("no result")));
  }
  return std::move(**job.result);
}

}  // namespace qvn::shell
