// replies.h: the JSON text of every native command's success reply.
//
// Compact JSON, records with snake_case keys in their fixed order, byte contents as arrays of
// numbers. Each function builds its text in one string; `JsonBytesSink` writes a file's content
// straight into the reply text as it is read, in one buffer reserved from the file's size, so a
// 200 MiB reply is never held twice. Pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/commands.h"
#include "lib/json_bytes.h"
#include "offline/store.h"

namespace qvn::replies {

std::string null();
std::string integer(std::int64_t value);
std::string device_info(const backup::DeviceInfo& info);
std::string watched_folders(const std::vector<backup::WatchedFolderRow>& rows);
std::string status(const backup::BackupStatus& status);
std::string scan_report(const backup::ScanReport& report);
std::string pending_items(const std::vector<backup::PendingItem>& items);
std::string offline_entries(const std::vector<offline::OfflineEntry>& entries);
std::string bytes(std::string_view bytes);
std::string optional_bytes(const std::optional<std::string>& bytes);

class JsonBytesSink final : public backup::ByteSink {
 public:
  JsonBytesSink() : writer_(text_) {}
  void reserve(std::uint64_t size) override {
    text_.reserve(json::ByteArrayWriter::max_length(size));
  }
  void append(std::span<const std::uint8_t> bytes) override { writer_.append(bytes); }
  // The finished reply text; call once.
  std::string finish() {
    writer_.finish();
    return std::move(text_);
  }

 private:
  std::string text_;
  json::ByteArrayWriter writer_;
};

}  // namespace qvn::replies
