#include "shell/byte_channel.h"

#include <unistd.h>

#include <span>
#include <utility>

#include "shell/memory_file.h"

namespace qvn::shell {

std::expected<BridgeRequest, std::string> byte_call_request(GVariant* parameters,
                                                            GUnixFDList* fds) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kByteCallType))) {
    return std::unexpected(std::string("a byte call must be of the form ") + kByteCallType);
  }
  const char* path = nullptr;
  const char* key = nullptr;
  const char* args = nullptr;
  GVariantIter* members = nullptr;
  g_variant_get(parameters, "(&s&s&sa(st))", &path, &key, &args, &members);

  BridgeRequest request;
  request.method = "POST";
  request.path = path;
  request.headers = {{"content-type", "application/json"}, {std::string(kInvokeKeyHeader), key}};
  request.body = args;
  request.raw_bytes_reply = true;

  std::vector<std::pair<std::string, std::uint64_t>> sizes;
  std::uint64_t total = 0;
  const char* name = nullptr;
  guint64 size = 0;
  while (g_variant_iter_next(members, "(&st)", &name, &size)) {
    if (size > kMaxByteMembers - total) {
      g_variant_iter_free(members);
      return std::unexpected(std::string("the byte members of a call are larger than allowed"));
    }
    total += size;
    sizes.emplace_back(name, size);
  }
  g_variant_iter_free(members);
  if (sizes.empty()) return request;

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
  auto all = read_memory_file(fd, total);
  close(fd);
  if (!all) return std::unexpected(all.error());
  std::size_t at = 0;
  for (auto& [member, length] : sizes) {
    // The last of several members with the same key counts, as in a parsed object.
    request.byte_members[member] = all->substr(at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
  }
  return request;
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
