/*
 * Carries calls and replies whose bytes travel in memory files beside a GVariant message.
 * `serve_byte_call` parses the message into a head, asks the bridge for a refusal, reads the
 * members from the first descriptor, and only then hands the request on. `offered_reply_file`
 * takes the last descriptor as the place for a raw reply, and `byte_call_reply` packs the bridge's
 * answer as text, into that file or into a new one. Descriptors taken from a list are duplicates,
 * so each one has to be closed here or given to an owner.
 */
#include "shell/byte_channel.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "shell/memory_file.h"

namespace qvn::shell {

// The type test comes first because g_variant_get requires a value that fits its format string.
// The sender and page fields stay at their defaults, which the bridge refuses, until
// `serve_byte_call` fills them in.
std::expected<ByteCallHead, std::string> byte_call_head(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kByteCallType))) {
    return std::unexpected(std::string("a byte call must be of the form ") + kByteCallType);
  }
  const char* path = nullptr;
  const char* key = nullptr;
  const char* args = nullptr;
  GVariantIter* members = nullptr;
  guint64 reply_capacity = 0;
  // "&s" borrows the strings from `parameters`, so they are copied into the request below; the
  // iterator is allocated and must be freed on each way out.
  g_variant_get(parameters, "(&s&s&sa(st)t)", &path, &key, &args, &members, &reply_capacity);

  ByteCallHead head;
  head.reply_capacity = reply_capacity;
  BridgeRequest& request = head.request;
  request.method = "POST";
  request.path = path;
  // The content type marks the body as JSON for the bridge; no Origin header is set, so the page
  // URI alone decides the origin there.
  request.headers = {{"content-type", "application/json"}, {std::string(kInvokeKeyHeader), key}};
  request.body = args;
  request.raw_bytes_reply = true;

  std::uint64_t total = 0;
  const char* name = nullptr;
  guint64 size = 0;
  while (g_variant_iter_next(members, "(&st)", &name, &size)) {
    // `total` never exceeds the limit, so the subtraction cannot wrap, whereas `total + size`
    // could for a huge size.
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
  // Checked before any buffer is allocated, so sizes that the file does not hold are refused
  // early. If the size cannot be determined, the reads below decide.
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
    // Skipped members still advance the offset. With ("a", 10), ("b", 5), ("a", 3), the first "a"
    // is passed over, "b" is read at 10 and the last "a" at 15.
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
                     std::shared_ptr<const ReplyFile> offered, bool from_main_view,
                     std::string page_uri, BridgeFinish finish) {
  // Refers to `finish` itself, so it must not be called after `finish` is moved into the bridge at
  // the end.
  auto failed = [&](int status, const std::string& text) {
    finish({status, "application/json", Json(text).dump(), {}});
  };
  auto head = byte_call_head(parameters);
  if (!head) return failed(400, head.error());
  head->request.from_main_view = from_main_view;
  head->request.page_uri = std::move(page_uri);
  head->request.reply_file = std::move(offered);
  // Must precede the reading of the members, which may be gigabytes. `handle` checks again and
  // finds byte members whenever the head named some, since each distinct key gets an entry, even
  // an empty one.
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

std::shared_ptr<const ReplyFile> offered_reply_file(GVariant* parameters, GUnixFDList* fds) {
  if (!fds || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kByteCallType))) {
    return nullptr;
  }
  // Only the two fields that say where the file is and how large: the head was read already.
  guint64 capacity = 0;
  g_variant_get_child(parameters, 4, "t", &capacity);
  GVariant* members = g_variant_get_child_value(parameters, 3);
  const bool no_members = g_variant_n_children(members) == 0;
  g_variant_unref(members);
  const int count = g_unix_fd_list_get_length(fds);
  // With byte members the first descriptor is the byte file, so an offered file needs a second
  // one; without members one is enough.
  if (capacity == 0 || count < (no_members ? 1 : 2)) return nullptr;
  int fd = g_unix_fd_list_get(fds, count - 1, nullptr);  // a duplicate, ours to close
  if (fd < 0) return nullptr;
  // The seal and the exact size matter because later writes are checked against `capacity` alone.
  if (auto size = sealed_memory_file_size(fd); !size || *size != capacity) {
    close(fd);
    return nullptr;
  }
  return std::make_shared<const ReplyFile>(fd, capacity);
}

namespace {

GVariant* reply_parameters(std::uint32_t status, const std::string& type, const char* text,
                           std::uint64_t size, bool in_offered_file) {
  // The arguments are variadic, so nothing converts them: "t" must be passed as a guint64 and "b"
  // as a gboolean.
  return g_variant_new(kByteReplyType, status, type.c_str(), text, static_cast<guint64>(size),
                       static_cast<gboolean>(in_offered_file));
}

}  // namespace

ByteReply byte_call_reply(BridgeResponse response, const ReplyFile* offered) {
  ByteReply out;
  const auto status = static_cast<std::uint32_t>(response.status);
  if (const std::optional<std::uint64_t>& written = response.in_reply_file) {
    // A command may claim a written reply only if a file was offered and can hold that many bytes;
    // otherwise the call fails, whatever status it had.
    if (offered && *written <= offered->capacity()) {
      out.parameters = reply_parameters(status, response.content_type, "", *written, true);
    } else {
      const std::string text = Json("the reply was written into no file offered for it").dump();
      out.parameters = reply_parameters(400, "application/json", text.c_str(), 0, false);
    }
    return out;
  }
  // A GVariant string must be UTF-8; any other body goes in a memory file.
  if (response.content_type.starts_with("application/json") &&
      g_utf8_validate(response.body.data(), static_cast<gssize>(response.body.size()), nullptr)) {
    // `c_str()` loses nothing here, because g_utf8_validate also refuses a NUL byte within the
    // length it is given.
    out.parameters =
        reply_parameters(status, response.content_type, response.body.c_str(), 0, false);
    return out;
  }
  const std::span<const std::uint8_t> body(
      reinterpret_cast<const std::uint8_t*>(response.body.data()), response.body.size());
  if (offered) {
    // A file that is too small, or a failed write, is no error; the body then goes into a new file
    // below.
    if (offered->capacity() >= body.size() &&
        fill_memory_file(offered->fd(), std::span(&body, 1))) {
      out.parameters = reply_parameters(status, response.content_type, "", body.size(), true);
      return out;
    }
  }
  auto fd = write_memory_file(std::span(&body, 1));
  if (!fd) {
    const std::string text = Json("the reply cannot be handed over: " + fd.error()).dump();
    out.parameters = reply_parameters(400, "application/json", text.c_str(), 0, false);
    return out;
  }
  out.fds = g_unix_fd_list_new_from_array(&*fd, 1);  // takes the descriptor
  out.parameters = reply_parameters(status, response.content_type, "", body.size(), false);
  return out;
}

}  // namespace qvn::shell
