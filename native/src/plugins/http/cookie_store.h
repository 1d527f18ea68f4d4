// cookie_store.h: the HTTP client's cookie jar, kept in one file so the session survives restarts.
//
// `CookieStore::open` loads the file into a libsoup jar and from then on rewrites the whole file
// right after every change of the jar (from the loop, at once after the change): written to a
// sibling file created with mode 0600, synced, then renamed over the old one, so a crash leaves
// either the old or the new set. Session cookies (no expiry) are kept too: the service's sign-in
// cookie must outlive the program, which a browser-style jar would drop. Expired cookies are left
// out. Nothing here logs a cookie.
//
//   auto store = CookieStore::open(dir / ".cookies");
//   soup_session_add_feature(session, SOUP_SESSION_FEATURE(store->jar()));
//
// Main thread only (the jar's signals arrive on the loop that runs the session).
#pragma once

#include <libsoup/soup.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qvn::plugins {

class CookieStore {
 public:
  // A missing file is an empty store; an unreadable or malformed one too (the next change
  // rewrites it), with the reason in `load_error()`.
  static std::unique_ptr<CookieStore> open(std::filesystem::path file);
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  SoupCookieJar* jar() const { return jar_; }
  const std::filesystem::path& file() const { return file_; }
  const std::string& load_error() const { return load_error_; }
  // The failure of the last rewrite, empty when it succeeded.
  const std::string& save_error() const { return save_error_; }

 private:
  explicit CookieStore(std::filesystem::path file);
  void load();
  void schedule_save();
  void save();
  void write_file();

  std::filesystem::path file_;
  SoupCookieJar* jar_ = nullptr;
  bool loading_ = false;
  guint save_source_ = 0;
  std::string load_error_;
  std::string save_error_;
};

}  // namespace qvn::plugins
