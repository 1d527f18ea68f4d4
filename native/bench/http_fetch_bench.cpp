// http_fetch_bench: throughput of a 10 MiB fetch through the bridge (page -> call bridge -> HTTP
// plugin -> loopback server, the body read piece by piece with fetch_read_body, as the page's
// fetch does) on the real client driven by WebKitWebDriver, beside `curl` fetching the same URL
// from the same server in the same run.
//
// The benchmark serves the body itself on http://127.0.0.1:47801 (the service's web origin in the
// local profile, so the HTTP plugin's scope admits it); that port must be free.
//
//   xvfb-run -a http_fetch_bench [runs]      (default 5, after one warm-up fetch each)
#include <glib.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;

constexpr int kPort = 47801;
constexpr std::size_t kBodySize = 10 * 1024 * 1024;

// The loopback server, on a thread and main context of its own.
class BodyServer {
 public:
  // The thread starts in the constructor's body, after all the members are initialised, including
  // those declared after thread_. The constructor then waits for ready_, so listening() is final
  // once the object exists.
  BodyServer() : body_(kBodySize, '\0') {
    // Fills the body with a pattern that repeats after 251 bytes: index 2 gives 262 % 251 = 11.
    // Readers check only the length, not these values.
    for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>(i * 131 % 251);
    thread_ = std::thread([this] { serve(); });
    while (!g_atomic_int_get(&ready_)) g_usleep(1000);
  }
  ~BodyServer() {
    g_main_loop_quit(loop_);
    // The join has to come before the members are destroyed, because responses point straight into
    // body_.
    thread_.join();
  }
  bool listening() const { return listening_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(kPort) + "/big"; }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    // The context becomes the thread's default before the server is set up, so its sockets are
    // served by this thread's loop and not by the process-wide default context.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server, "/big",
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
          auto* s = static_cast<BodyServer*>(self);
          soup_server_message_set_status(msg, 200, nullptr);
          // Static memory means libsoup does not copy the 10 MiB for each request; body_ must
          // therefore stay unchanged while the server runs.
          soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_STATIC,
                                           s->body_.data(), s->body_.size());
        },
        this, nullptr);
    GError* error = nullptr;
    GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", kPort);
    listening_ =
        soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    if (!listening_) {
      std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", kPort, error->message);
      g_error_free(error);
    }
    // Set after listening_ is written, and on failure too, or the constructor would wait for ever.
    g_atomic_int_set(&ready_, 1);
    if (listening_) g_main_loop_run(loop_);
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string body_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  gint ready_ = 0;
  bool listening_ = false;
};

// A minimal WebDriver client over libsoup.
class Driver {
 public:
  explicit Driver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {
    // The timeout is in seconds. A script call sends no answer until all its fetches are done, so
    // this has to exceed the whole series and not just one fetch.
    session_ = soup_session_new_with_options("timeout", 120, nullptr);
  }
  ~Driver() { g_object_unref(session_); }

  // Returns the reply's "value" member, or nothing when the transport fails, the text is not JSON
  // or that member is absent. The HTTP status is not looked at: WebDriver reports its errors
  // inside "value" as well, so callers must check for the key they expect.
  std::optional<Json> send(const char* method, const std::string& path,
                           const Json* body = nullptr) {
    SoupMessage* msg = soup_message_new(method, (base_ + path).c_str());
    if (body) {
      const std::string text = body->dump();
      // g_bytes_new copies the text, which goes out of scope before the message is sent.
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
      g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* reply = soup_session_send_and_read(session_, msg, nullptr, &error);
    g_object_unref(msg);
    if (!reply) {
      g_error_free(error);
      return std::nullopt;
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
    // catches.
    Json j = Json::parse(std::string(data ? data : "", size), nullptr, false);
    g_bytes_unref(reply);
    if (j.is_discarded() || !j.contains("value")) return std::nullopt;
    return j["value"];
  }

 private:
  std::string base_;
  SoupSession* session_;
};

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// WebDriver appends its completion callback after the caller's arguments, hence the last one is
// done. The last byte of each piece is a flag: 1 ends the body, otherwise the rest counts, so a
// piece of 1001 bytes adds 1000. A wrong total throws. The result is an object with either "value"
// or "error", so a failure in the page still answers the call.
constexpr char kFetchScript[] = R"js(
  const done = arguments[arguments.length - 1];
  const [url, runs, expected] = arguments;
  (async () => {
    const invoke = window.__QVN_INTERNALS__.invoke;
    const once = async () => {
      const start = performance.now();
      const rid = await invoke('plugin:http|fetch',
        { clientConfig: { method: 'GET', url, headers: [], data: null } });
      const response = await invoke('plugin:http|fetch_send', { rid });
      let size = 0;
      for (;;) {
        const piece = await invoke('plugin:http|fetch_read_body', { rid: response.rid });
        if (piece[piece.length - 1] === 1) break;
        size += piece.length - 1;
      }
      if (size !== expected) throw new Error('got ' + size + ' bytes');
      return performance.now() - start;
    };
    await once();  // warm-up: connection, first allocation of the buffers
    const times = [];
    for (let i = 0; i < runs; i++) times.push(await once());
    return times;
  })().then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }));
)js";

}  // namespace

// Order matters here: the body server must listen before the client fetches, the driver must
// answer before a session is asked for, and the page must be loaded before the script uses its
// bridge. curl runs last, once the client is gone, so the two do not compete.
static int run(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  BodyServer server;
  if (!server.listening()) return 1;

  const auto data_home =
      std::filesystem::temp_directory_path() / ("qvn-http-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(data_home);
  // Ports run from 47900 to 47989, clear of the body server's. A process id of 12345 gives 12345 %
  // 90 = 15, so port 47915.
  const int driver_port = 47900 + getpid() % 90;
  const std::string port_arg = "--port=" + std::to_string(driver_port);
  gchar** env = g_get_environ();
  // The driver gets this environment and starts the client from it, which keeps the benchmark out
  // of the user's own data folder. The call may return a new array, so its result must be stored.
  env = g_environ_setenv(env, "XDG_DATA_HOME", data_home.c_str(), TRUE);
  const char* driver_argv[] = {"WebKitWebDriver", port_arg.c_str(), nullptr};
  GPid driver_pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(driver_argv), env,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, &driver_pid, &error)) {
    std::fprintf(stderr, "cannot start WebKitWebDriver: %s\n", error->message);
    return 1;
  }
  g_strfreev(env);

  Driver driver(driver_port);
  // The driver needs a moment before it accepts connections. Up to 150 tries with 100 ms between
  // them give it about 15 seconds; if it never answers, the session request below fails and
  // reports it.
  for (int i = 0; i < 150 && !driver.send("GET", "/status"); ++i) g_usleep(100 * 1000);
  // Nested braces made of pairs that begin with a string become JSON objects; Json::array is
  // spelled out so that args is an array.
  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions",
                    {{"binary", QVN_CLIENT_BINARY}, {"args", Json::array({"--automation"})}}}}}}}};
  auto session = driver.send("POST", "/session", &caps);
  if (!session || !session->contains("sessionId")) {
    std::fprintf(stderr, "no WebDriver session (no display?)\n");
    kill(driver_pid, SIGTERM);
    return 1;
  }
  const std::string id = (*session)["sessionId"].get<std::string>();
  // Polls every 20 ms until the document is complete. With no arguments passed, the driver's
  // callback is arguments[0].
  Json ready = {{"script",
                 "const done = arguments[0]; const wait = () => document.readyState === 'complete'"
                 " ? done(true) : setTimeout(wait, 20); wait();"},
                {"args", Json::array()}};
  driver.send("POST", "/session/" + id + "/execute/async", &ready);
  // The order of args must match the destructuring at the top of kFetchScript; kBodySize is the
  // length each fetch is checked against.
  Json fetch = {{"script", kFetchScript}, {"args", Json::array({server.url(), runs, kBodySize})}};
  auto result = driver.send("POST", "/session/" + id + "/execute/async", &fetch);
  // The session is ended while the driver is still alive to do it, and the data folder is removed
  // only after both.
  driver.send("DELETE", "/session/" + id);
  kill(driver_pid, SIGTERM);
  g_spawn_close_pid(driver_pid);
  std::filesystem::remove_all(data_home);
  // Catches a lost connection, a WebDriver error and the script's own "error" object alike, since
  // none of them carries an array under "value".
  if (!result || !result->contains("value") || !(*result)["value"].is_array()) {
    std::fprintf(stderr, "the fetch through the bridge failed: %s\n",
                 result ? result->dump().c_str() : "no answer");
    return 1;
  }
  std::vector<double> bridge_ms = (*result)["value"].get<std::vector<double>>();

  std::vector<double> curl_ms;
  // Runs one time more than asked, because the first pass is the warm-up, as in the page's script.
  for (int i = 0; i <= runs; ++i) {
    gchar* out = nullptr;
    gint status = 0;
    const std::string url = server.url();
    const char* curl_argv[] = {"curl",          "-s",        "-o",   "/dev/null", "-w",
                               "%{time_total}", url.c_str(), nullptr};
    if (!g_spawn_sync(nullptr, const_cast<char**>(curl_argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                      nullptr, &out, nullptr, &status, nullptr)) {
      std::fprintf(stderr, "cannot run curl\n");
      return 1;
    }
    // curl reports seconds: "0.0125" becomes 12.5 ms.
    if (i > 0) curl_ms.push_back(std::atof(out) * 1000.0);  // the first one warms up
    g_free(out);
  }

  // Rates are MiB over seconds, so 10 MiB in 20 ms prints as 500.0.
  const double mib = static_cast<double>(kBodySize) / (1024.0 * 1024.0);
  const double bridge = median(bridge_ms);
  const double curl = median(curl_ms);
  std::printf("10 MiB fetch of %s, median of %d runs after a warm-up\n", server.url().c_str(),
              runs);
  std::printf("%-28s %10s %12s\n", "", "ms", "MiB/s");
  std::printf("%-28s %10.1f %12.1f\n", "through the bridge (page)", bridge,
              mib / (bridge / 1000.0));
  std::printf("%-28s %10.1f %12.1f\n", "curl", curl, mib / (curl / 1000.0));
  std::printf("bridge / curl time ratio: %.1f\n", bridge / curl);
  return 0;
}

int main(int argc, char** argv) {
  // Catching here ensures that the stack is unwound, so the body server's thread is joined. JSON
  // type errors and filesystem errors arrive this way.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the bench failed: %s\n", e.what());
    return 1;
  }
}
