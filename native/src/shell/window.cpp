#include "shell/window.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/byte_channel.h"
#include "shell/page_scripts.h"
#include "shell/page_server.h"

namespace qvn::shell {

namespace {

constexpr char kPageScheme[] = "quorvane";
constexpr char kIpcScheme[] = "ipc";
constexpr char kStartUri[] = "quorvane://localhost/";

Headers read_headers(SoupMessageHeaders* soup_headers) {
  Headers headers;
  if (!soup_headers) return headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
    headers[key] = value;
  }
  return headers;
}

std::string read_body(GInputStream* stream) {
  std::string body;
  if (!stream) return body;
  char buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return body;
}

// Hands `body` to WebKit without copying it.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::string body, const Headers& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The headers given here replace the response's own, so the content type goes in too.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
  // The page reads it to size the buffer a large reply is decoded into.
  soup_message_headers_set_content_length(soup_headers,
                                          static_cast<goffset>(g_bytes_get_size(bytes)));
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

using base::replace_all;

// The shell's web-process extension (the page's end of the byte channel) lives in
// web-extension/ beside the program. Without it the page's core module falls back to ipc://.
std::optional<std::string> web_extension_dir() {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const auto dir = program.parent_path() / "web-extension";
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir.string();
}

std::uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + ts.tv_nsec;
}

// TEST_ only: marks reported by `--bench-startup`, measured against the monotonic clock that the
// benchmark, which started this process, reads too.
constexpr char kBenchScript[] = R"js(
  window.webkit.messageHandlers.qvnBench.postMessage('first-script');
  document.addEventListener('DOMContentLoaded',
    () => window.webkit.messageHandlers.qvnBench.postMessage('dom-content-loaded'));
  window.addEventListener('load',
    () => window.webkit.messageHandlers.qvnBench.postMessage('load'));
)js";

// A window the page asks for (window.open, a "_blank" link the opener's page script left alone)
// opens in the desktop's handler through the URL opener, within its scope, never as a second
// window of the program.
void open_elsewhere(App& app, const char* uri) {
  Plugin* opener = app.plugin("opener");
  if (!opener || !uri) return;
  Request request;
  request.command = "plugin:opener|open_url";
  request.body = Json{{"url", uri}}.dump();
  ScopeSet scopes;
  const auto& globals = app.context().capabilities.global_scopes;
  if (auto it = globals.find("opener"); it != globals.end()) scopes.global = it->second;
  Responder ignored([](Response) {});
  opener->handle(app, "open_url", request, scopes, ignored);
}

// Where a download of the page goes: the Downloads folder, under the base name of the suggested
// name, with " (1)", " (2)" ... before the extension while that name is taken. WebKit is told
// not to overwrite, so a file appearing meanwhile fails the download instead of being replaced.
std::string download_destination(const char* suggested) {
  namespace fs = std::filesystem;
  std::string name = suggested ? suggested : "";
  if (auto cut = name.find_last_of("/\\"); cut != std::string::npos) name.erase(0, cut + 1);
  // The name comes from the file's owner, who may be someone else.
  name = base::without_name_controls(name);
  if (name.empty() || name == "." || name == "..") name = "download";
  const fs::path folder = fs::path(g_get_home_dir()) / "Downloads";
  std::error_code ec;
  if (fs::create_directories(folder, ec)) {
    const int made = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    base::give_user_mode(made, 0777);
    if (made >= 0) ::close(made);
  }
  const fs::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string extension = plain.extension().string();
  fs::path candidate = folder / name;
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
  }
  return candidate.string();
}

// The network process that wrote a download runs with the program's private umask; the file is
// the user's, and takes the mode the user's own umask gives.
void give_download_user_mode(WebKitDownload* download) {
  const char* destination = webkit_download_get_destination(download);
  gchar* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
  if (!path) return;
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  g_free(path);
  base::give_user_mode(fd, 0666);
  if (fd >= 0) ::close(fd);
}

// Tells the page of the main view which file a finished link download became, so it can say
// where the file went: the window event "qvn:download-finished" with {name}. The name reaches
// the script only as JSON text, never spliced in as code.
void announce_download(WebKitWebView* view, WebKitDownload* download) {
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!page || origin_of(page) != kLocalOrigin) return;
  const char* destination = webkit_download_get_destination(download);
  gchar* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
  if (!path) return;
  gchar* base = g_path_get_basename(path);
  gchar* name = g_filename_display_name(base);
  const std::string script =
      "window.dispatchEvent(new CustomEvent('qvn:download-finished', {detail: " +
      Json{{"name", name}}.dump() + "}));";
  g_free(name);
  g_free(base);
  g_free(path);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace

struct WindowHost::Impl {
  explicit Impl(App& app)
      : app(app),
        pages(*app.context().assets, app.context().csp, random_nonce),
        bridge(app, random_nonce()) {}

  App& app;
  PageServer pages;
  CallBridge bridge;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  bool committed_once = false;

  void serve_page(WebKitURISchemeRequest* request) {
    PageResponse r = pages.serve(webkit_uri_scheme_request_get_path(request));
    finish_request(request, r.status, r.content_type, std::move(r.body), r.headers);
  }

  void serve_call(WebKitURISchemeRequest* request) {
    BridgeRequest call;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    call.method = method ? method : "GET";
    call.path = webkit_uri_scheme_request_get_path(request);
    call.headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
    try {
      call.body = read_body(webkit_uri_scheme_request_get_http_body(request));
    } catch (const std::bad_alloc&) {
      // A body too large for memory fails its call, not the client.
      return finish_request(request, 400, "application/json",
                            Json("the call's body cannot be read: out of memory").dump(),
                            {{"Access-Control-Allow-Origin", std::string(kLocalOrigin)}});
    }
    call.from_main_view = webkit_uri_scheme_request_get_web_view(request) == view;
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    call.page_uri = uri ? uri : "";
    g_object_ref(request);
    bridge.handle(std::move(call), [request](BridgeResponse r) {
      finish_request(request, r.status, r.content_type, std::move(r.body), r.headers);
      g_object_unref(request);
    });
  }

  // A call of the byte channel: the same bridge, the same checks, as if it came by ipc://.
  void serve_byte_call(WebKitWebView* from, WebKitUserMessage* message) {
    g_object_ref(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    std::shared_ptr<const ReplyFile> offered = offered_reply_file(parameters, fds);
    auto send = [message, offered](BridgeResponse r) {
      ByteReply reply = byte_call_reply(std::move(r), offered.get());
      WebKitUserMessage* out =
          webkit_user_message_new_with_fd_list(kByteReplyMessage, reply.parameters, reply.fds);
      if (reply.fds) g_object_unref(reply.fds);
      webkit_user_message_send_reply(message, out);
      g_object_unref(message);
    };
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    shell::serve_byte_call(bridge, parameters, fds, offered, from == view, uri ? uri : "",
                           std::move(send));
  }
};

WindowHost::WindowHost(App& app, const WindowConfig& config) : impl_(std::make_unique<Impl>(app)) {
  Impl& s = *impl_;
  const RunOptions& options = app.options();

  // Storage persists in the local application-data folder; when that folder cannot even be
  // named, the setup step ends start-up anyway, so an ephemeral store is enough until then.
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = app.local_data_dir()) {
    // The page's IndexedDB and local storage: for the user alone (the setup step keeps the folder
    // around it private as well).
    (void)base::make_private_dir(*dir / "webview");
    const std::string base = (*dir / "webview").string();
    const std::string cache = (*dir / "webview" / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  s.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (auto dir = web_extension_dir()) {
    webkit_web_context_set_web_extensions_directory(s.context, dir->c_str());
  }

  g_signal_connect(
      s.context, "download-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer impl) {
        webkit_download_set_allow_overwrite(download, FALSE);
        // "finished" follows "failed" too; only a download that did not fail is told.
        g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* dl, GError*, gpointer) {
                           g_object_set_data(G_OBJECT(dl), "qvn-failed", GINT_TO_POINTER(1));
                         }),
                         nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* dl, gpointer host) {
                           if (g_object_get_data(G_OBJECT(dl), "qvn-failed")) return;
                           give_download_user_mode(dl);
                           announce_download(static_cast<Impl*>(host)->view, dl);
                         }),
                         impl);
        g_signal_connect(download, "decide-destination",
                         G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                           const std::string path = download_destination(suggested);
                           gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
                           if (uri) webkit_download_set_destination(d, uri);
                           g_free(uri);
                           return TRUE;
                         }),
                         nullptr);
      }),
      &s);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  for (const char* scheme : {kPageScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(
      s.context, kPageScheme,
      [](WebKitURISchemeRequest* r, gpointer d) { static_cast<Impl*>(d)->serve_page(r); }, &s,
      nullptr);
  webkit_web_context_register_uri_scheme(
      s.context, kIpcScheme,
      [](WebKitURISchemeRequest* r, gpointer d) { static_cast<Impl*>(d)->serve_call(r); }, &s,
      nullptr);

  // Page scripts: the bridge first, then each plugin's in registration order; top frame only,
  // so a frame of another origin never sees the bridge.
  s.content = webkit_user_content_manager_new();
  std::vector<std::string> scripts;
  std::string ipc(kIpcInitScript);
  replace_all(ipc, kInvokeKeyPlaceholder, s.bridge.invoke_key());
  scripts.push_back(std::move(ipc));
  for (const auto& plugin : app.plugins()) {
    for (auto& script : plugin->page_scripts()) scripts.push_back(std::move(script));
  }
  if (options.bench_startup) {
    scripts.insert(scripts.begin(), kBenchScript);
    webkit_user_content_manager_register_script_message_handler(s.content, "qvnBench");
    g_signal_connect(
        s.content, "script-message-received::qvnBench",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
          JSCValue* value = webkit_javascript_result_get_js_value(result);
          char* mark = jsc_value_to_string(value);
          std::printf("qvn-bench %s %llu\n", mark, static_cast<unsigned long long>(monotonic_ns()));
          std::fflush(stdout);
          if (std::string_view(mark) == "load" && gtk_main_level() > 0) {
            gtk_main_quit();
          }
          g_free(mark);
        }),
        nullptr);
  }
  // Only pages of the local origin get them: a page the view was sent to elsewhere must not
  // even see the bridge.
  const char* const local_pages[] = {"quorvane://localhost/*", nullptr};
  for (const auto& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, local_pages, nullptr);
    webkit_user_content_manager_add_script(s.content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", config.devtools, "enable-javascript",
               config.javascript, "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE,
               "enable-write-console-messages-to-stdout", options.automation, nullptr);
  // Page scripts copy to the clipboard, also outside a click (the timed clear of a copied key).
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // A page kept in the back-forward cache keeps its IndexedDB connections open; a transaction it
  // had in flight when it was left then blocks the next page's key vault for good (seen after a
  // sign-out reload). The application is a single page, so the cache buys nothing here.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // The chat records voice notes from the microphone. Under automation the capture devices are
  // WebKit's mock ones, so tests record without hardware.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (options.automation) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

  // The players start a track once its file has been fetched and opened, and a queue starts the
  // next track when one ends: both well after the click that asked for it. WebKit's default lets
  // media with sound start only within about a second of a click, so on a busy machine the
  // track would be refused.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context,
                                        "user-content-manager", s.content, "settings", settings,
                                        "website-policies", policies, "is-controlled-by-automation",
                                        options.automation, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(
        s.context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer d) {
          auto* impl = static_cast<Impl*>(d);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, impl->app.context().package.product_name.c_str());
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d2) -> WebKitWebView* {
                             return static_cast<Impl*>(d2)->view;
                           }),
                           impl);
        }),
        &s);
  }

  g_signal_connect(
      s.view, "user-message-received",
      G_CALLBACK(+[](WebKitWebView* from, WebKitUserMessage* message, gpointer d) -> gboolean {
        if (g_strcmp0(webkit_user_message_get_name(message), kByteCallMessage) != 0) {
          return FALSE;
        }
        static_cast<Impl*>(d)->serve_byte_call(from, message);
        return TRUE;
      }),
      &s);
  // The page may use the microphone (the chat's voice notes), nothing else of the user's media:
  // no camera, no screen; every other permission keeps WebKit's answer.
  g_signal_connect(
      s.view, "permission-request",
      G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, gpointer) -> gboolean {
        if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        const char* uri = webkit_web_view_get_uri(view);
        const bool own_page = uri && g_str_has_prefix(uri, "quorvane://localhost/");
        if (own_page && webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media)) {
          webkit_permission_request_allow(request);
        } else {
          webkit_permission_request_deny(request);
        }
        return TRUE;
      }),
      nullptr);

  // The page may not load local files by URL, not even as a navigation.
  g_signal_connect(s.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(nav);
                     const char* uri =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri && g_str_has_prefix(uri, "file:")) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   nullptr);

  g_signal_connect(
      s.view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer d) -> GtkWidget* {
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        open_elsewhere(static_cast<Impl*>(d)->app, uri);
        return nullptr;
      }),
      &s);

  // A new page frees what the old one left open.
  g_signal_connect(s.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                     auto* impl = static_cast<Impl*>(d);
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     if (impl->committed_once) {
                       impl->app.resources().clear();
                       for (const auto& plugin : impl->app.plugins()) plugin->page_reloaded();
                       impl->app.page_gone();
                     }
                     impl->committed_once = true;
                   }),
                   &s);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(s.window);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_keep_below(win, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, config.focus);
  if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  const Icon& icon = app.context().icon;
  if (!icon.rgba.empty()) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // A web process that dies leaves a blank window; the reason on stderr is all there is to go on.
  g_signal_connect(
      s.view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                              ? "exceeded its memory limit"
                              : "was terminated";
        std::fprintf(stderr, "quorvane: the web process %s\n", why);
        std::fflush(stderr);
      }),
      nullptr);
  g_signal_connect(s.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                     gtk_widget_destroy(static_cast<Impl*>(d)->window);
                   }),
                   &s);
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* impl = static_cast<Impl*>(d);
                     impl->window = nullptr;
                     impl->view = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   &s);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

  webkit_web_view_load_uri(s.view, kStartUri);
  if (config.maximized) gtk_window_maximize(win);
  if (config.fullscreen) gtk_window_fullscreen(win);
  if (config.visible) gtk_widget_show_all(s.window);
}

WindowHost::~WindowHost() = default;

void WindowHost::shut_down() {
  Impl& s = *impl_;
  if (s.window) gtk_widget_destroy(s.window);
  s.window = nullptr;
  s.view = nullptr;
  if (s.content) g_object_unref(s.content);
  s.content = nullptr;
  if (s.context) {
    // Dropping the context asks the network process to write local storage out before it ends;
    // give it a moment on the loop to do so.
    g_object_unref(s.context);
    s.context = nullptr;
    const gint64 until = g_get_monotonic_time() + 300 * 1000;
    while (g_get_monotonic_time() < until) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10 * 1000);
    }
  }
}

}  // namespace qvn::shell
