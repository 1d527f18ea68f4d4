// app_fixture.h: an `App` without a window, its data folder in a temporary $XDG_DATA_HOME, and a
// way to call native commands through `invoke_handler` with JSON in and JSON out.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "backup/test_support.h"
#include "lib/dispatch.h"
#include "lib/setup.h"
#include "plugins/fs/picked_paths.h"
#include "shell/app.h"

namespace qvn::test {

inline std::unique_ptr<shell::App> make_app(std::string identifier = "com.quorvane.cloud") {
  shell::AppParts parts;
  parts.context.identifier = std::move(identifier);
  return std::make_unique<shell::App>(std::move(parts));
}

struct Answer {
  bool handled = false;
  bool answered = false;
  bool ok = false;
  std::string body;  // the reply's JSON text

  nlohmann::json json() const { return nlohmann::json::parse(body); }
  nlohmann::ordered_json ordered() const { return nlohmann::ordered_json::parse(body); }
  // The failure text carried by an error reply.
  std::string error() const { return json().get<std::string>(); }
};

inline Answer call(shell::App& app, const std::string& command, const std::string& body,
                   bool raw = false) {
  Answer answer;
  std::optional<shell::Response> response;
  {
    shell::Responder reply([&](shell::Response r) { response = std::move(r); });
    shell::Request request;
    request.command = command;
    request.body = body;
    request.raw = raw;
    answer.handled = invoke_handler(app, request, reply);
    answer.answered = reply.answered();
    if (!answer.handled && !reply.answered()) reply.error("not handled");  // the shell's part
  }
  if (response && answer.answered) {
    answer.ok = response->ok;
    answer.body = response->body;
  }
  return answer;
}

// What the folder dialog does when the user chooses `path`: backup_add_watched then takes it.
inline void pick_folder(shell::App& app, const std::string& path) {
  plugins::picked_paths(app).admit_folder(path);
}

// An application whose setup step ran in a fresh data folder.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (tmp_ / "xdg").c_str(), 1);
    app_ = make_app();
    auto setup = setup_app(*app_);
    ASSERT_TRUE(setup) << setup.error();
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  std::filesystem::path app_dir() const { return tmp_ / "xdg" / "com.quorvane.cloud"; }
  Answer run(const std::string& command, const std::string& body = "{}", bool raw = false) {
    return call(*app_, command, body, raw);
  }

  TempDir tmp_;
  std::unique_ptr<shell::App> app_;
};

}  // namespace qvn::test
