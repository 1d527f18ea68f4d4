// answers.h: the prepared dialog answers of a test run (TEST_ only).
//
// QVN_TEST_DIALOG_ANSWERS holds a JSON list, or the path of a file holding one; each dialog of
// the run takes the next entry instead of showing itself. A file is read again at every dialog,
// so a test may append answers while the program runs. Entries: for "open" and "save" a path
// (or a list of paths), null for a cancelled dialog, or for "save" {"folder": "/dir"}, which
// saves under the suggested name in that folder; for "message" true (OK) or false (Cancel).
// The variable is read only when the process was started with --automation: a normal start
// never honours it. Main thread only.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qvn::plugins {

inline constexpr char kDialogAnswersVariable[] = "QVN_TEST_DIALOG_ANSWERS";

class PreparedAnswers {
 public:
  // `source`: a JSON list text (it starts with "[") or a file path.
  explicit PreparedAnswers(std::string source);

  // The variable's answers when `automation` is set and the variable is; otherwise none.
  static std::optional<PreparedAnswers> from_environment(bool automation);

  // The next answer, or why there is none.
  std::expected<nlohmann::json, std::string> next();

 private:
  std::string source_;
  std::size_t used_ = 0;
};

}  // namespace qvn::plugins
