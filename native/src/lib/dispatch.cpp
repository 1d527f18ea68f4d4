#include "lib/dispatch.h"

#include <array>
#include <new>
#include <string_view>

#include "backup/commands.h"
#include "base/text.h"
#include "lib/command_args.h"
#include "lib/replies.h"
#include "offline/store.h"
#include "plugins/fs/picked_paths.h"

namespace qvn {

namespace {

using backup::BackupState;
using offline::OfflineStore;

// One call in progress: its command name, its arguments and the answer channel.
struct Call {
  shell::App& app;
  std::string_view command;
  CommandArgs args;
  shell::Responder& reply;
  // The caller takes byte replies raw (the byte channel) rather than as arrays of numbers.
  bool raw_bytes_reply = false;

  // Answers a refusal or a failure text. The bridge carries it as a JSON string, so a text that
  // holds a path of ill-formed UTF-8 is made well-formed first.
  void fail(const std::string& text) { reply.error(base::lossy_utf8(text)); }

  template <typename State>
  State* state(std::string_view type_name) {
    State* s = app.state<State>();
    if (!s) {
      fail(invalid_args(command, "state",
                        "state `" + std::string(type_name) + "` is not registered"));
    }
    return s;
  }

  // Takes an extracted argument or answers its refusal; false when the call is answered.
  template <typename T>
  bool take(std::expected<T, std::string> extracted, T& out) {
    if (!extracted) {
      fail(extracted.error());
      return false;
    }
    out = std::move(*extracted);
    return true;
  }

  // Answers a body's result: `encode` turns the success value into JSON text.
  template <typename T, typename Encode>
  void answer(std::expected<T, std::string> result, Encode encode) {
    if (!result) return fail(result.error());
    reply.ok_json_text(encode(*result));
  }
  void answer(std::expected<void, std::string> result) {
    if (!result) return fail(result.error());
    reply.ok_json_text(replies::null());
  }
};

// ---- the backup commands -------------------------------------------------------------------

void device_info(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  if (!s) return;
  c.answer(backup::backup_device_info(*s), replies::device_info);
}

void set_device_name(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  std::string name;
  if (!s || !c.take(c.args.text("name"), name)) return;
  c.answer(backup::backup_set_device_name(*s, name));
}

void list_watched(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  if (!s) return;
  c.answer(backup::backup_list_watched(*s), replies::watched_folders);
}

void add_watched(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  std::string local_path, vault_folder_id;
  if (!s || !c.take(c.args.text("localPath"), local_path) ||
      !c.take(c.args.text("vaultFolderId"), vault_folder_id)) {
    return;
  }
  auto picked = [&](std::string_view path) {
    return plugins::picked_paths(c.app).folder_picked(path);
  };
  c.answer(backup::backup_add_watched(*s, local_path, vault_folder_id, picked), replies::integer);
}

void remove_watched(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  std::int64_t id = 0;
  if (!s || !c.take(c.args.integer("id"), id)) return;
  c.answer(backup::backup_remove_watched(*s, id));
}

void set_enabled(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  std::int64_t id = 0;
  bool enabled = false;
  if (!s || !c.take(c.args.integer("id"), id) || !c.take(c.args.boolean("enabled"), enabled)) {
    return;
  }
  c.answer(backup::backup_set_enabled(*s, id, enabled));
}

void status(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  if (!s) return;
  c.answer(backup::backup_status(*s), replies::status);
}

void retry_failed(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  if (!s) return;
  c.answer(backup::backup_retry_failed(*s), replies::integer);
}

void scan_now(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  std::int64_t id = 0;
  if (!s || !c.take(c.args.integer("id"), id)) return;
  c.answer(backup::backup_scan_now(*s, id), replies::scan_report);
}

void take_pending(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  std::optional<std::int64_t> limit;
  if (!s || !c.take(c.args.optional_integer("limit"), limit)) return;
  c.answer(backup::backup_take_pending(*s, limit), replies::pending_items);
}

void mark_done(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  std::int64_t id = 0;
  std::string remote_file_id;
  if (!s || !c.take(c.args.integer("id"), id) ||
      !c.take(c.args.text("remoteFileId"), remote_file_id)) {
    return;
  }
  c.answer(backup::backup_mark_done(*s, id, remote_file_id));
}

void mark_error(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  std::int64_t id = 0;
  std::string error;
  if (!s || !c.take(c.args.integer("id"), id) || !c.take(c.args.text("error"), error)) return;
  c.answer(backup::backup_mark_error(*s, id, error));
}

void read_file_bytes(Call& c) {
  auto* s = c.state<BackupState>("BackupState");
  std::int64_t id = 0;
  if (!s || !c.take(c.args.integer("id"), id)) return;
  if (c.raw_bytes_reply) {
    auto content = backup::backup_read_file_bytes(*s, id);
    if (!content) return c.fail(content.error());
    return c.reply.ok_bytes(std::move(*content));
  }
  // The content is written into the reply text as it is read: one buffer, no second copy.
  replies::JsonBytesSink sink;
  if (auto r = backup::backup_read_file_bytes(*s, id, sink); !r) return c.fail(r.error());
  c.reply.ok_json_text(sink.finish());
}

// ---- the offline commands ------------------------------------------------------------------

void offline_pin(Call& c) {
  auto* s = c.state<OfflineStore>("OfflineStore");
  std::string file_id, bytes;
  std::optional<std::int64_t> offset;
  std::optional<bool> last;
  if (!s || !c.take(c.args.text("fileId"), file_id) || !c.take(c.args.bytes("bytes"), bytes) ||
      !c.take(c.args.optional_integer("offset"), offset) ||
      !c.take(c.args.optional_boolean("last"), last)) {
    return;
  }
  // Without an offset the bytes are the whole copy, as they always were; with one they are a
  // piece of a copy too large to cross in one call.
  if (!offset) return c.answer(offline::offline_pin(*s, file_id, bytes));
  if (*offset < 0) return c.fail(invalid_args(c.command, "offset", "must not be negative"));
  c.answer(offline::offline_pin_piece(*s, file_id, bytes, static_cast<std::uint64_t>(*offset),
                                      last.value_or(true)));
}

void offline_read(Call& c) {
  auto* s = c.state<OfflineStore>("OfflineStore");
  std::string file_id;
  if (!s || !c.take(c.args.text("fileId"), file_id)) return;
  auto content = offline::offline_read(*s, file_id);
  if (c.raw_bytes_reply && content) {
    if (std::optional<std::string>& bytes = *content) return c.reply.ok_bytes(std::move(*bytes));
  }
  c.answer(std::move(content), replies::optional_bytes);
}

void offline_unpin(Call& c) {
  auto* s = c.state<OfflineStore>("OfflineStore");
  std::string file_id;
  if (!s || !c.take(c.args.text("fileId"), file_id)) return;
  c.answer(offline::offline_unpin(*s, file_id));
}

void offline_list(Call& c) {
  auto* s = c.state<OfflineStore>("OfflineStore");
  if (!s) return;
  c.answer(offline::offline_list(*s), replies::offline_entries);
}

void offline_clear(Call& c) {
  auto* s = c.state<OfflineStore>("OfflineStore");
  if (!s) return;
  c.answer(offline::offline_clear(*s), [](std::uint64_t n) {
    std::string out;
    json::append_uint(out, n);
    return out;
  });
}

struct Command {
  std::string_view name;
  void (*run)(Call&);
  bool takes_byte_members = false;  // its "bytes" may come raw from the byte channel
};

constexpr std::array<Command, 18> kCommands = {{
    {"backup_device_info", device_info},
    {"backup_set_device_name", set_device_name},
    {"backup_list_watched", list_watched},
    {"backup_add_watched", add_watched},
    {"backup_remove_watched", remove_watched},
    {"backup_set_enabled", set_enabled},
    {"backup_status", status},
    {"backup_retry_failed", retry_failed},
    {"backup_scan_now", scan_now},
    {"backup_take_pending", take_pending},
    {"backup_mark_done", mark_done},
    {"backup_mark_error", mark_error},
    {"backup_read_file_bytes", read_file_bytes},
    {"offline_pin", offline_pin, true},
    {"offline_read", offline_read},
    {"offline_unpin", offline_unpin},
    {"offline_list", offline_list},
    {"offline_clear", offline_clear},
}};

}  // namespace

shell::CommandKind command_kind(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) {
      return command.takes_byte_members ? shell::CommandKind::kTakesByteMembers
                                        : shell::CommandKind::kJsonOnly;
    }
  }
  return shell::CommandKind::kNone;
}

bool invoke_handler(shell::App& app, shell::Request& request, shell::Responder& reply) {
  const Command* found = nullptr;
  for (const Command& command : kCommands) {
    if (command.name == request.command) {  // byte for byte: no folding, no prefixes
      found = &command;
      break;
    }
  }
  if (!found) return false;

  Call call{app, found->name,
            CommandArgs(found->name, request.body, request.raw, &request.byte_members), reply,
            request.raw_bytes_reply};
  // Failures are values; the only exceptions left are the allocator's (a reply too large for
  // memory) and they end this call, not the process. Statements reset themselves on the way out,
  // so the states stay usable.
  try {
    found->run(call);
  } catch (const std::bad_alloc&) {
    if (!reply.answered()) call.fail(std::string(found->name) + ": out of memory");
  } catch (const std::exception& e) {
    if (!reply.answered()) call.fail(std::string(found->name) + ": " + e.what());
  }
  return true;
}

}  // namespace qvn
