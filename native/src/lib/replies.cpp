/*
 * Turns the results of native commands into JSON text. Each record function puts an `ObjectWriter`
 * on a local string, chains its fields and closes the object, while the list functions leave
 * brackets and commas to `array_of` and supply only the fields of one record. No state is kept
 * between calls.
 */
#include "lib/replies.h"

namespace qvn::replies {

namespace {

// Views the same memory under another type without copying, so the span is valid only while the
// text behind `s` lives.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An array of records, each written by `one`.
template <typename T, typename One>
std::string array_of(const std::vector<T>& values, One one) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The comma goes before each record but the first, so an empty list gives "[]" and three
    // records get two commas.
    if (i > 0) out.push_back(',');
    json::ObjectWriter w(out);
    one(w, values[i]);
    // Closed here, so `one` must only add fields and leave the object open; the next comma or the
    // final bracket has to follow a finished object.
    w.close();
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::string null() { return "null"; }

std::string integer(std::int64_t value) {
  std::string out;
  json::append_int(out, value);
  return out;
}

std::string device_info(const backup::DeviceInfo& info) {
  std::string out;
  json::ObjectWriter(out)
      .str("device_id", info.device_id)
      .str("device_name", info.device_name)
      .boolean("paused", info.paused)
      .close();
  return out;
}

std::string watched_folders(const std::vector<backup::WatchedFolderRow>& rows) {
  return array_of(rows, [](json::ObjectWriter& w, const backup::WatchedFolderRow& r) {
    w.num("id", r.id)
        .str("local_path", r.local_path)
        .str("vault_folder_id", r.vault_folder_id)
        .boolean("enabled", r.enabled)
        .str("added_at", r.added_at)
        .num("queued", r.queued)
        .num("done", r.done)
        .num("error", r.error);
  });
}

std::string status(const backup::BackupStatus& s) {
  std::string out;
  json::ObjectWriter(out)
      .boolean("online", s.online)
      .boolean("paused", s.paused)
      .num("in_flight", s.in_flight)
      .num("pending", s.pending)
      .num("done", s.done)
      .num("error", s.error)
      .close();
  return out;
}

std::string scan_report(const backup::ScanReport& r) {
  std::string out;
  json::ObjectWriter(out)
      .unum("new_items", r.new_items)
      .unum("changed_items", r.changed_items)
      .unum("skipped", r.skipped)
      .unum("errors", r.errors)
      .close();
  return out;
}

std::string pending_items(const std::vector<backup::PendingItem>& items) {
  return array_of(items, [](json::ObjectWriter& w, const backup::PendingItem& i) {
    w.num("id", i.id)
        .num("watched_id", i.watched_id)
        .str("local_path", i.local_path)
        .str("relative_path", i.relative_path)
        .str("vault_folder_id", i.vault_folder_id)
        .num("file_size", i.file_size)
        .str("content_hash_hex", i.content_hash_hex)
        .num("attempts", i.attempts);
  });
}

std::string offline_entries(const std::vector<offline::OfflineEntry>& entries) {
  return array_of(entries, [](json::ObjectWriter& w, const offline::OfflineEntry& e) {
    w.str("file_id", e.file_id).num("size", e.size);
  });
}

// Takes the text as raw bytes, whatever its encoding: "AB" becomes an array of the numbers 65 and
// 66.
std::string bytes(std::string_view content) {
  std::string out;
  json::append_byte_array(out, as_bytes(content));
  return out;
}

std::string optional_bytes(const std::optional<std::string>& content) {
  // An absent value becomes null, while a present but empty one goes through `bytes`, so the page
  // can tell a missing copy from an empty one.
  return content ? bytes(*content) : null();
}

}  // namespace qvn::replies
