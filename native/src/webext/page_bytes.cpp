// page_bytes.cpp: the shell's web-process extension, the page's end of the byte channel.
//
// WebKit loads it into the web process. In the top frame of a page of the local origin it puts
// one function on the window, `__QVN_BYTE_CHANNEL__`, which the shell's start-up script takes
// and removes before any of the page's own scripts run (see shell/page/ipc_init.js). A call of it
// becomes a user message to the shell (see shell/byte_channel.h), with the byte members written
// to a sealed memory file; the reply's raw body is read from its memory file straight into the
// Uint8Array the page offers for it, or into a new one. The extension checks nothing itself: the
// shell's call bridge checks the page, the key and the command exactly as for an ipc:// request.
//
// The memory files are kept and written again: a new 10 MiB file takes its pages from the system
// on every call, which costs more than the copy into it, and a download makes two such calls a
// chunk. A call that offers the page's own array for its reply also offers a kept file of that
// size, which the shell writes the reply into. Web process, main thread.
//
// As it is loaded, it also asks for huge pages in the engine's heap reservations (see
// base/memory.h): the page's buffers of a transfer are made there.
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "shell/byte_channel_wire.h"
#include "shell/memory_file.h"

namespace {

using qvn::shell::kByteCallMessage;
using qvn::shell::kByteCallType;
using qvn::shell::kByteReplyType;

constexpr char kChannelName[] = "__QVN_BYTE_CHANNEL__";
constexpr char kLocalPagePrefix[] = "quorvane://localhost/";

// Memory files kept for the next calls: a few chunks' worth, each handed out to one call at a
// time, and given back to the system once the channel has been idle a while.
class KeptFiles {
 public:
  // A kept file of exactly `size` bytes, or a new one; -1 when none can be made.
  int take(std::uint64_t size) {
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->second == size) {
        const int fd = it->first;
        free_.erase(it);
        return fd;
      }
    }
    auto fd = qvn::shell::make_memory_file(size);
    return fd ? *fd : -1;
  }

  void give_back(int fd, std::uint64_t size) {
    if (fd < 0) return;
    if (size == 0 || size > kLargestKept) {
      close(fd);
      return;
    }
    if (free_.size() >= kMostKept) {
      close(free_.front().first);
      free_.erase(free_.begin());
    }
    free_.emplace_back(fd, size);
    if (idle_timer_) g_source_remove(idle_timer_);
    idle_timer_ = g_timeout_add_seconds(kIdleSeconds, &KeptFiles::on_idle, this);
  }

 private:
  static gboolean on_idle(gpointer self) {
    auto* kept = static_cast<KeptFiles*>(self);
    for (const auto& file : kept->free_) close(file.first);
    kept->free_.clear();
    kept->idle_timer_ = 0;
    return G_SOURCE_REMOVE;
  }

  static constexpr std::size_t kMostKept = 8;
  static constexpr std::uint64_t kLargestKept = 32ull << 20;
  static constexpr guint kIdleSeconds = 10;
  std::vector<std::pair<int, std::uint64_t>> free_;
  guint idle_timer_ = 0;
};

KeptFiles& kept_files() {
  static KeptFiles kept;
  return kept;
}

// One call under way: the page's callback, the array it offers for the reply, and the kept files
// the call holds until the reply arrives.
struct PendingCall {
  JSCValue* done = nullptr;
  JSCValue* into = nullptr;  // null when the page offers none
  int members_fd = -1;
  std::uint64_t members_size = 0;
  int reply_fd = -1;
  std::uint64_t reply_size = 0;

  // Once the reply is read: the shell has read the members and written the reply by then.
  void give_files_back() {
    kept_files().give_back(members_fd, members_size);
    kept_files().give_back(reply_fd, reply_size);
    members_fd = reply_fd = -1;
  }

  ~PendingCall() {
    give_files_back();
    if (into) g_object_unref(into);
    if (done) g_object_unref(done);
  }
};

// Calls the page's `done(status, type, body)`; status 0 means the call never reached the shell.
void answer(JSCValue* done, int status, const char* type, JSCValue* body) {
  JSCValue* result = jsc_value_function_call(done, G_TYPE_INT, status, G_TYPE_STRING, type,
                                             JSC_TYPE_VALUE, body, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

void fail(JSCValue* done, const std::string& text) {
  JSCContext* context = jsc_value_get_context(done);
  JSCValue* body = jsc_value_new_string(context, text.c_str());
  answer(done, 0, "text/plain", body);
  g_object_unref(body);
}

// The reply's raw body as a new Uint8Array, read straight from its memory file into the array's
// own memory. JavaScriptCore keeps array memory in its own cage: an ArrayBuffer over memory it
// did not allocate (a mapping of the file) ends the web process, so the bytes take this one copy.
JSCValue* read_into_array(JSCContext* context, int fd, std::uint64_t size) {
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  if (!array || size == 0) return array;
  gsize length = 0;
  auto* data = static_cast<char*>(jsc_value_typed_array_get_data(array, &length));
  if (!qvn::shell::read_memory_file_into(fd, std::span(data, size))) {
    g_object_unref(array);
    return nullptr;
  }
  return array;
}

// The reply's raw body from the file the call offered: into the page's own array when it still
// holds the body (answered as a view of its first `size` bytes), else into a new one.
JSCValue* read_offered(JSCContext* context, const PendingCall& call, std::uint64_t size) {
  if (call.reply_fd < 0 || size > call.reply_size) return nullptr;
  if (call.into) {
    gsize length = 0;
    auto* data = static_cast<char*>(jsc_value_typed_array_get_data(call.into, &length));
    if (data && length >= size) {
      if (!qvn::shell::read_memory_file_into(call.reply_fd, std::span(data, size))) return nullptr;
      JSCValue* buffer = jsc_value_typed_array_get_buffer(call.into);
      JSCValue* view = jsc_value_new_typed_array_with_buffer(
          buffer, JSC_TYPED_ARRAY_UINT8,
          static_cast<gssize>(jsc_value_typed_array_get_offset(call.into)),
          static_cast<gssize>(size));
      g_object_unref(buffer);
      return view;
    }
  }
  return read_into_array(context, call.reply_fd, size);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer user_data) {
  auto* call = static_cast<PendingCall*>(user_data);
  JSCValue* done = call->done;
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    fail(done, std::string("the shell did not answer: ") + (error ? error->message : "no reply"));
    g_clear_error(&error);
    delete call;
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kByteReplyType))) {
    fail(done, "the shell's reply has another form");
  } else {
    guint32 status = 0;
    const char* type = nullptr;
    const char* text = nullptr;
    guint64 size = 0;
    gboolean in_offered = FALSE;
    g_variant_get(parameters, "(u&s&stb)", &status, &type, &text, &size, &in_offered);
    JSCContext* context = jsc_value_get_context(done);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    JSCValue* body = nullptr;
    if (in_offered) {
      body = read_offered(context, *call, size);
    } else if (fds && g_unix_fd_list_get_length(fds) > 0) {
      int fd = g_unix_fd_list_get(fds, 0, nullptr);
      if (fd >= 0) {
        body = read_into_array(context, fd, size);
        close(fd);
      }
    } else {
      body = jsc_value_new_string(context, text);
    }
    // Back before the page hears of it, so a call it makes at once finds them kept.
    call->give_files_back();
    if (body) {
      answer(done, static_cast<int>(status), type, body);
      g_object_unref(body);
    } else {
      fail(done, "the shell's reply could not be read");
    }
  }
  g_object_unref(reply);
  delete call;
}

int array_length(JSCValue* array) {
  JSCValue* length = jsc_value_object_get_property(array, "length");
  int n = jsc_value_to_int32(length);
  g_object_unref(length);
  return n;
}

// The Uint8Array `into` when it is one the reply can be read into, else null (a new reference).
JSCValue* offered_array(JSCValue* into) {
  if (!into || !jsc_value_is_typed_array(into) ||
      jsc_value_typed_array_get_type(into) != JSC_TYPED_ARRAY_UINT8 ||
      jsc_value_typed_array_get_length(into) == 0) {
    return nullptr;
  }
  return JSC_VALUE(g_object_ref(into));
}

// __QVN_BYTE_CHANNEL__(path, key, argsJson, names, views, done, into)
void channel_call(const char* path, const char* key, const char* args, JSCValue* names,
                  JSCValue* views, JSCValue* done, JSCValue* into, gpointer user_data) {
  auto* page_ref = static_cast<GWeakRef*>(user_data);
  if (!jsc_value_is_function(done)) return;
  if (!jsc_value_is_array(names) || !jsc_value_is_array(views) ||
      array_length(names) != array_length(views)) {
    return fail(done, "the byte members must be two arrays of the same length");
  }
  auto* call = new PendingCall;
  call->done = JSC_VALUE(g_object_ref(done));
  call->into = offered_array(into);
  auto failed = [&](const std::string& text) {
    fail(done, text);
    delete call;
  };
  GVariantBuilder members;
  g_variant_builder_init(&members, G_VARIANT_TYPE("a(st)"));
  std::vector<std::span<const std::uint8_t>> parts;
  std::vector<JSCValue*> held;  // alive until their bytes are written
  auto let_go = [&] {
    for (JSCValue* v : held) g_object_unref(v);
    held.clear();
  };
  const int n = array_length(names);
  for (int i = 0; i < n; ++i) {
    JSCValue* name = jsc_value_object_get_property_at_index(names, i);
    JSCValue* view = jsc_value_object_get_property_at_index(views, i);
    held.push_back(name);
    held.push_back(view);
    if (!jsc_value_is_typed_array(view) ||
        jsc_value_typed_array_get_type(view) != JSC_TYPED_ARRAY_UINT8) {
      let_go();
      g_variant_builder_clear(&members);
      return failed("a byte member must be a Uint8Array");
    }
    gsize length = 0;
    auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(view, &length));
    char* key_text = jsc_value_to_string(name);
    g_variant_builder_add(&members, "(st)", key_text, static_cast<guint64>(length));
    g_free(key_text);
    parts.emplace_back(data, length);
    call->members_size += length;
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  auto hand_over = [&](int fd) { return g_unix_fd_list_append(fds, fd, nullptr) >= 0; };
  if (!parts.empty()) {
    call->members_fd = kept_files().take(call->members_size);
    std::expected<void, std::string> written =
        call->members_fd < 0 ? std::unexpected(std::string("no memory file"))
                             : qvn::shell::fill_memory_file(call->members_fd, parts);
    if (written && !hand_over(call->members_fd))
      written = std::unexpected(std::string("no descriptor"));
    if (!written) {
      let_go();
      g_variant_builder_clear(&members);
      g_object_unref(fds);
      return failed("the byte members cannot be handed over: " + written.error());
    }
  }
  let_go();
  // Without a file to offer, the shell answers in a new one: slower, never wrong.
  if (call->into) {
    const std::uint64_t capacity = jsc_value_typed_array_get_length(call->into);
    call->reply_fd = kept_files().take(capacity);
    if (call->reply_fd >= 0 && hand_over(call->reply_fd)) call->reply_size = capacity;
  }

  GVariant* parameters = g_variant_new(kByteCallType, path, key, args, &members,
                                       static_cast<guint64>(call->reply_size));
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kByteCallMessage, parameters, g_unix_fd_list_get_length(fds) > 0 ? fds : nullptr);
  g_object_unref(fds);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(page_ref));
  if (!page) {
    g_object_ref_sink(message);
    g_object_unref(message);
    return failed("the page is gone");
  }
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
  g_object_unref(page);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, kLocalPagePrefix)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* page_ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(page_ref, page);
  JSCValue* function = jsc_value_new_function(
      context, kChannelName, G_CALLBACK(channel_call), page_ref,
      [](gpointer p) {
        g_weak_ref_clear(static_cast<GWeakRef*>(p));
        g_free(p);
      },
      G_TYPE_NONE, 7, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  // Configurable, so the start-up script can take it off the window again.
  jsc_value_object_define_property_data(global, kChannelName, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  qvn::base::advise_huge_pages_for_large_reservations();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
