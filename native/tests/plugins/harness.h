// harness.h: running plugin commands in-process for tests: an App without a window, a call that
// spins the GLib loop until the plugin answered, and a temporary folder.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"

namespace qvn::plugins::test {

using shell::Json;

// Owns a fresh directory and deletes it with its contents when destroyed, so whatever still keeps
// files there has to be destroyed first.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvn-plugins-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X in `pattern`, so it needs a writable buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code a failed removal is reported instead of thrown, and a destructor must not
    // throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::unique_ptr<shell::App> make_app(bool automation = false) {
  shell::AppParts parts;
  // Also names the folder below the data home where the cookie test looks for the jar, so both
  // have to change together.
  parts.context.identifier = "com.quorvane.cloud";
  parts.options.automation = automation;
  return std::make_unique<shell::App>(std::move(parts));
}

struct Answer {
  bool ok = false;
  std::string content_type;
  std::string body;
  std::optional<std::uint64_t> in_reply_file;

  // Text that does not parse gives a discarded value instead of an exception.
  Json json() const { return Json::parse(body, nullptr, false); }
  // Unwraps an error sent as a JSON string, so `"no answer"` loses its quotes; other text comes
  // back as it is.
  std::string error() const {
    Json j = json();
    return j.is_string() ? j.get<std::string>() : body;
  }
};

// Spins the default main context until `done` or `timeout_ms` passed.
template <typename Done>
bool spin_until(Done done, int timeout_ms = 10'000) {
  // In microseconds: the default 10'000 ms become 10'000'000.
  const gint64 until = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > until) return false;
    // Must not block: `done` may depend on another thread that does not wake this loop, and the
    // deadline has to be checked as well.
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(200);
  }
  return true;
}

// Runs `command` of `plugin` and waits for the answer.
inline Answer call(shell::Plugin& plugin, shell::App& app, std::string_view command,
                   shell::Request request, const shell::ScopeSet& scopes = {},
                   int timeout_ms = 10'000) {
  // Filled either inside `handle` or later from the loop; the wait below covers both.
  std::optional<Answer> answer;
  shell::Responder reply([&](shell::Response r) {
    answer = Answer{r.ok, std::move(r.content_type), std::move(r.body), r.in_reply_file};
  });
  if (!plugin.handle(app, command, request, scopes, reply)) {
    return Answer{false, "", "\"no such command\""};
  }
  EXPECT_TRUE(spin_until([&] { return answer.has_value(); }, timeout_ms))
      << "no answer to " << command;
  return answer.value_or(Answer{false, "", "\"no answer\""});
}

inline shell::Request json_request(const Json& args) {
  shell::Request r;
  r.body = args.dump();
  return r;
}

inline shell::Request raw_request(std::string body, shell::Headers headers) {
  shell::Request r;
  r.raw = true;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

inline shell::ScopeSet url_scope(std::vector<std::string> allow) {
  shell::ScopeSet s;
  shell::Scope scope;
  for (auto& a : allow) scope.allow.push_back(Json{{"url", a}});
  s.command.push_back(std::move(scope));
  return s;
}

inline shell::ScopeSet path_scope(std::vector<std::string> allow,
                                  std::vector<std::string> deny = {}) {
  shell::ScopeSet s;
  shell::Scope scope;
  for (auto& a : allow) scope.allow.push_back(Json{{"path", a}});
  for (auto& d : deny) scope.deny.push_back(Json{{"path", d}});
  s.command.push_back(std::move(scope));
  return s;
}

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied at once, since the setenv that follows may invalidate the pointer.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again rather than left empty.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object, as a literal does.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace qvn::plugins::test
