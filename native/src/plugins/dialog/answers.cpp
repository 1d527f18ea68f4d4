/*
 * Feeds the dialogs of a test run from a prepared JSON list. The list is loaded and parsed afresh
 * at each `next`, and only the position reached is kept between calls.
 */
#include "plugins/dialog/answers.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qvn::plugins {

PreparedAnswers::PreparedAnswers(std::string source) : source_(std::move(source)) {}

std::optional<PreparedAnswers> PreparedAnswers::from_environment(bool automation) {
  if (!automation) return std::nullopt;
  const char* value = std::getenv(kDialogAnswersVariable);
  if (!value || !*value) return std::nullopt;
  return PreparedAnswers(value);
}

std::expected<nlohmann::json, std::string> PreparedAnswers::next() {
  std::string text = source_;
  if (!text.starts_with('[')) {
    std::ifstream in(source_, std::ios::binary);
    if (!in) return std::unexpected("cannot read the prepared dialog answers in " + source_);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // With exceptions off, malformed text gives a discarded value, which is not an array and so
  // fails the next check.
  auto list = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) {
    return std::unexpected(std::string("the prepared dialog answers (") + kDialogAnswersVariable +
                           ") are not a JSON list");
  }
  // A failed call leaves `used_` as it is: with two entries the third call fails, but succeeds
  // once a third entry has been appended to the file.
  if (used_ >= list.size()) {
    return std::unexpected(std::string("no prepared dialog answer left (") +
                           kDialogAnswersVariable + ")");
  }
  return list[used_++];
}

}  // namespace qvn::plugins
