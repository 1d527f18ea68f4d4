// page_bytes.cpp: the shell's web-process extension, the page's end of the byte channel.
//
// WebKit loads it into the web process. In the top frame of a page of the local origin it puts
// one function on the window, `__QVN_BYTE_CHANNEL__`, which the shell's start-up script takes
// and removes before any of the page's own scripts run (see shell/page/ipc_init.js). A call of it
// becomes a user message to the shell (see shell/byte_channel.h), with the byte members written
// to a sealed memory file; the reply's raw body is read from its memory file straight into a new
// Uint8Array. The extension checks nothing itself: the shell's call bridge
// checks the page, the key and the command exactly as for an ipc:// request. Web process, main
// thread.
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/byte_channel_wire.h"
#include "shell/memory_file.h"

namespace {

using qvn::shell::kByteCallMessage;
using qvn::shell::kByteCallType;
using qvn::shell::kByteReplyType;

constexpr char kChannelName[] = "__QVN_BYTE_CHANNEL__";
constexpr char kLocalPagePrefix[] = "quorvane://localhost/";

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
  std::uint64_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      g_object_unref(array);
      return nullptr;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return array;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer user_data) {
  JSCValue* done = static_cast<JSCValue*>(user_data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    fail(done, std::string("the shell did not answer: ") + (error ? error->message : "no reply"));
    g_clear_error(&error);
    g_object_unref(done);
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
    g_variant_get(parameters, "(u&s&st)", &status, &type, &text, &size);
    JSCContext* context = jsc_value_get_context(done);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    JSCValue* body = nullptr;
    if (fds && g_unix_fd_list_get_length(fds) > 0) {
      int fd = g_unix_fd_list_get(fds, 0, nullptr);
      if (fd >= 0) {
        body = read_into_array(context, fd, size);
        close(fd);
      }
    } else {
      body = jsc_value_new_string(context, text);
    }
    if (body) {
      answer(done, static_cast<int>(status), type, body);
      g_object_unref(body);
    } else {
      fail(done, "the shell's reply could not be read");
    }
  }
  g_object_unref(reply);
  g_object_unref(done);
}

int array_length(JSCValue* array) {
  JSCValue* length = jsc_value_object_get_property(array, "length");
  int n = jsc_value_to_int32(length);
  g_object_unref(length);
  return n;
}

// __QVN_BYTE_CHANNEL__(path, key, argsJson, names, views, done)
void channel_call(const char* path, const char* key, const char* args, JSCValue* names,
                  JSCValue* views, JSCValue* done, gpointer user_data) {
  auto* page_ref = static_cast<GWeakRef*>(user_data);
  if (!jsc_value_is_function(done)) return;
  if (!jsc_value_is_array(names) || !jsc_value_is_array(views) ||
      array_length(names) != array_length(views)) {
    return fail(done, "the byte members must be two arrays of the same length");
  }
  GVariantBuilder members;
  g_variant_builder_init(&members, G_VARIANT_TYPE("a(st)"));
  std::vector<std::span<const std::uint8_t>> parts;
  std::vector<JSCValue*> held;  // alive until their bytes are written
  const int n = array_length(names);
  for (int i = 0; i < n; ++i) {
    JSCValue* name = jsc_value_object_get_property_at_index(names, i);
    JSCValue* view = jsc_value_object_get_property_at_index(views, i);
    held.push_back(name);
    held.push_back(view);
    if (!jsc_value_is_typed_array(view) ||
        jsc_value_typed_array_get_type(view) != JSC_TYPED_ARRAY_UINT8) {
      for (JSCValue* v : held) g_object_unref(v);
      g_variant_builder_clear(&members);
      return fail(done, "a byte member must be a Uint8Array");
    }
    gsize length = 0;
    auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(view, &length));
    char* key_text = jsc_value_to_string(name);
    g_variant_builder_add(&members, "(st)", key_text, static_cast<guint64>(length));
    g_free(key_text);
    parts.emplace_back(data, length);
  }
  GUnixFDList* fds = nullptr;
  if (!parts.empty()) {
    auto fd = qvn::shell::write_memory_file(parts);
    if (!fd) {
      for (JSCValue* v : held) g_object_unref(v);
      g_variant_builder_clear(&members);
      return fail(done, "the byte members cannot be handed over: " + fd.error());
    }
    fds = g_unix_fd_list_new_from_array(&*fd, 1);
  }
  for (JSCValue* v : held) g_object_unref(v);

  GVariant* parameters = g_variant_new(kByteCallType, path, key, args, &members);
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(kByteCallMessage, parameters, fds);
  if (fds) g_object_unref(fds);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(page_ref));
  if (!page) {
    g_object_ref_sink(message);
    g_object_unref(message);
    return fail(done, "the page is gone");
  }
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(done));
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
      G_TYPE_NONE, 6, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
      JSC_TYPE_VALUE);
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
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
