#include "shell/byte_channel.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "shell/memory_file.h"

namespace qvn::shell {

std::expected<ByteCallHead, std::string> byte_call_head(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kByteCallType))) {
    return std::unexpected(std::string("a byte call must be of the form ") + kByteCallType);
  }
  const char* path = nullptr;
  const char* key = nullptr;
  const char* args = nullptr;
  GVariantIter* members = nullptr;
  g_variant_get(parameters, "(&s&s&sa(st))", &path, &key, &args, &members);

  ByteCallHead head;
  BridgeRequest& request = head.request;
  request.method = "POST";
  request.path = path;
  request.headers = {{"content-type", "application/json"}, {std::string(kInvokeKeyHeader), key}};
  request.body = args;
  request.raw_bytes_reply = true;

  std::uint64_t total = 0;
  const char* name = nullptr;
  guint64 size = 0;
  while (g_variant_iter_next(members, "(&st)", &name, &size)) {
    if (size > kMaxByteMembers - total) {
      g_variant_iter_free(members);
      return std::unexpected(std::string("the byte members of a call are larger than allowed"));
    }
    total += size;
    head.members.emplace_back(name, size);
  }
  g_variant_iter_free(members);
  return head;
}

std::expected<void, std::string> read_byte_members(ByteCallHead& head, GUnixFDList* fds) {
  if (head.members.empty()) return {};
  if (!fds || g_unix_fd_list_get_length(fds) < 1) {
    return std::unexpected(std::string("a byte call with byte members carries no byte file"));
  }
  GError* error = nullptr;
  int fd = g_unix_fd_list_get(fds, 0, &error);  // a duplicate, ours to close
  if (fd < 0) {
    std::string text = error ? error->message : "no descriptor";
    g_clear_error(&error);
    return std::unexpected("the byte file cannot be taken: " + text);
  }
  std::uint64_t total = 0;
  for (const auto& member : head.members) total += member.second;
  auto held = memory_file_size(fd);
  if (held && *held < total) {
    close(fd);
    return std::unexpected("the byte file holds " + std::to_string(*held) + " bytes, not " +
                           std::to_string(total));
  }
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < head.members.size(); ++i) {
    const auto& [member, length] = head.members[i];
    const bool repeated =
        std::any_of(head.members.begin() + static_cast<std::ptrdiff_t>(i) + 1, head.members.end(),
                    [&](const auto& later) { return later.first == member; });
    if (!repeated) {
      auto bytes = read_memory_file(fd, length, at);
      if (!bytes) {
        close(fd);
        head.request.byte_members.clear();
        return std::unexpected("the byte members cannot be read: " + bytes.error());
      }
      head.request.byte_members[member] = std::move(*bytes);
    }
    at += length;
  }
  close(fd);
  return {};
}

void serve_byte_call(CallBridge& bridge, GVariant* parameters, GUnixFDList* fds,
                     bool from_main_view, std::string page_uri, BridgeFinish finish) {
  auto failed = [&](int status, const std::string& text) {
    finish({status, "application/json", Json(text).dump(), {}});
  };
  auto head = byte_call_head(parameters);
  if (!head) return failed(400, head.error());
  head->request.from_main_view = from_main_view;
  head->request.page_uri = std::move(page_uri);
  if (auto refused = bridge.refusal(head->request, !head->members.empty())) {
    return finish(std::move(*refused));
  }
  try {
    if (auto read = read_byte_members(*head, fds); !read) return failed(400, read.error());
  } catch (const std::bad_alloc&) {
    head->request.byte_members.clear();
    return failed(400, "the byte members cannot be read: out of memory");
  }
  bridge.handle(std::move(head->request), std::move(finish));
}

ByteReply byte_call_reply(BridgeResponse response) {
  ByteReply out;
  // A GVariant string must be UTF-8; any other body goes in the memory file.
  if (response.content_type.starts_with("application/json") &&
      g_utf8_validate(response.body.data(), static_cast<gssize>(response.body.size()), nullptr)) {
    out.parameters = g_variant_new("(usst)", static_cast<guint32>(response.status),
                                   response.content_type.c_str(), response.body.c_str(),
                                   static_cast<guint64>(0));
    return out;
  }
  const std::span<const std::uint8_t> body(
      reinterpret_cast<const std::uint8_t*>(response.body.data()), response.body.size());
  auto fd = write_memory_file(std::span(&body, 1));
  if (!fd) {
    const std::string text = Json("the reply cannot be handed over: " + fd.error()).dump();
    out.parameters =
        g_variant_new("(usst)", 400u, "application/json", text.c_str(), static_cast<guint64>(0));
    return out;
  }
  out.fds = g_unix_fd_list_new_from_array(&*fd, 1);  // takes the descriptor
  out.parameters =
      g_variant_new("(usst)", static_cast<guint32>(response.status), response.content_type.c_str(),
                    "", static_cast<guint64>(response.body.size()));
  return out;
}

}  // namespace qvn::shell
