#include "plugins/http/cookie_store.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/files.h"

namespace qvn::plugins {

namespace {

using Json = nlohmann::json;

constexpr int kFormat = 1;

const char* same_site_name(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_STRICT:
      return "strict";
    case SOUP_SAME_SITE_POLICY_LAX:
      return "lax";
    default:
      return "none";
  }
}

SoupSameSitePolicy same_site_of(const std::string& name) {
  if (name == "strict") return SOUP_SAME_SITE_POLICY_STRICT;
  if (name == "lax") return SOUP_SAME_SITE_POLICY_LAX;
  return SOUP_SAME_SITE_POLICY_NONE;
}

bool is_utf8(const char* text) { return !text || g_utf8_validate(text, -1, nullptr); }

}  // namespace

std::unique_ptr<CookieStore> CookieStore::open(std::filesystem::path file) {
  std::unique_ptr<CookieStore> store(new CookieStore(std::move(file)));
  store->load();
  g_signal_connect(store->jar_, "changed",
                   G_CALLBACK(+[](SoupCookieJar*, SoupCookie*, SoupCookie*, gpointer self) {
                     static_cast<CookieStore*>(self)->schedule_save();
                   }),
                   store.get());
  return store;
}

CookieStore::CookieStore(std::filesystem::path file)
    : file_(std::move(file)), jar_(soup_cookie_jar_new()) {
  soup_cookie_jar_set_accept_policy(jar_, SOUP_COOKIE_JAR_ACCEPT_ALWAYS);
}

CookieStore::~CookieStore() {
  g_signal_handlers_disconnect_by_data(jar_, this);
  if (save_source_) {
    g_source_remove(save_source_);
    save();
  }
  g_object_unref(jar_);
}

void CookieStore::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // no file yet: an empty store
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || doc.value("format", 0) != kFormat || !doc.contains("cookies") ||
      !doc["cookies"].is_array()) {
    load_error_ = "the cookie file " + file_.string() + " is not in the expected form";
    return;
  }
  // A file left readable by others (an older build, a copy) is closed up first.
  ::chmod(file_.c_str(), 0600);
  loading_ = true;
  GDateTime* now = g_date_time_new_now_utc();
  for (const Json& c : doc["cookies"]) {
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string() || !c.contains("value") ||
        !c["value"].is_string() || !c.contains("domain") || !c["domain"].is_string() ||
        !c.contains("path") || !c["path"].is_string()) {
      continue;
    }
    SoupCookie* cookie = soup_cookie_new(c["name"].get_ref<const std::string&>().c_str(),
                                         c["value"].get_ref<const std::string&>().c_str(),
                                         c["domain"].get_ref<const std::string&>().c_str(),
                                         c["path"].get_ref<const std::string&>().c_str(), -1);
    if (c.contains("expires") && c["expires"].is_number_integer()) {
      GDateTime* expires = g_date_time_new_from_unix_utc(c["expires"].get<gint64>());
      const bool past = expires && g_date_time_compare(expires, now) <= 0;
      if (expires) soup_cookie_set_expires(cookie, expires);
      if (expires) g_date_time_unref(expires);
      if (past) {
        soup_cookie_free(cookie);
        continue;
      }
    }
    soup_cookie_set_secure(cookie, c.value("secure", false));
    soup_cookie_set_http_only(cookie, c.value("httpOnly", false));
    soup_cookie_set_same_site_policy(cookie, same_site_of(c.value("sameSite", std::string())));
    soup_cookie_jar_add_cookie(jar_, cookie);  // takes the cookie
  }
  g_date_time_unref(now);
  loading_ = false;
}

// The jar signals a change while it holds its own lock, so the file is written from the loop
// right after; one write also covers a burst of changes (an answer setting several cookies).
void CookieStore::schedule_save() {
  if (loading_ || save_source_) return;
  save_source_ = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer self) -> gboolean {
        auto* s = static_cast<CookieStore*>(self);
        s->save_source_ = 0;
        s->save();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Runs from the loop and from the destructor, so nothing may leave it: a failure, out of memory
// included, is kept in `save_error_` and the next change tries again.
void CookieStore::save() {
  try {
    write_file();
  } catch (const std::exception& e) {
    save_error_ = "write " + file_.string() + ": " + e.what();
  }
}

void CookieStore::write_file() {
  Json cookies = Json::array();
  GSList* all = soup_cookie_jar_all_cookies(jar_);
  for (GSList* l = all; l; l = l->next) {
    auto* cookie = static_cast<SoupCookie*>(l->data);
    // The file is JSON text, which holds UTF-8 only: a cookie with other bytes (a server may set
    // them) is kept in the jar for this session but not written.
    if (!is_utf8(soup_cookie_get_name(cookie)) || !is_utf8(soup_cookie_get_value(cookie)) ||
        !is_utf8(soup_cookie_get_domain(cookie)) || !is_utf8(soup_cookie_get_path(cookie))) {
      continue;
    }
    Json c = {{"name", soup_cookie_get_name(cookie)},
              {"value", soup_cookie_get_value(cookie)},
              {"domain", soup_cookie_get_domain(cookie)},
              {"path", soup_cookie_get_path(cookie)},
              {"secure", static_cast<bool>(soup_cookie_get_secure(cookie))},
              {"httpOnly", static_cast<bool>(soup_cookie_get_http_only(cookie))},
              {"sameSite", same_site_name(soup_cookie_get_same_site_policy(cookie))}};
    if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
      c["expires"] = g_date_time_to_unix(expires);
    }
    cookies.push_back(std::move(c));
  }
  g_slist_free_full(all, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  const std::string text = Json{{"format", kFormat}, {"cookies", std::move(cookies)}}.dump();

  // What goes in is a session secret: the new file is made for the owner alone.
  const std::string prefix = "." + file_.filename().string() + ".new-";
  if (auto w = base::replace_file(file_, text, prefix, 0600); !w) {
    save_error_ = "write " + file_.string() + ": " + w.error().message();
    return;
  }
  save_error_.clear();
}

}  // namespace qvn::plugins
