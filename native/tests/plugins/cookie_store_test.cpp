/*
 * Runs the cookie store against real files: cookies are added to its libsoup jar, saved to disk as
 * JSON, and loaded again by a second store opened on the same path. Saving happens some time after
 * a change, so the tests spin the event loop until the file shows the expected content before they
 * read it or close the store. Beyond plain reloading they cover expired cookies, text that is not
 * UTF-8, a malformed file and the file's permissions.
 */
#include "plugins/http/cookie_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "harness.h"

namespace qvn::plugins::test {
namespace {

// A missing file reads as an empty string, so the waiting conditions below can call this before
// the first save.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The list holds copies owned by the caller, so both the list and its cookies are freed here.
// Sorting makes the comparisons independent of the jar's order.
std::vector<std::string> names(SoupCookieJar* jar) {
  std::vector<std::string> out;
  GSList* all = soup_cookie_jar_all_cookies(jar);
  for (GSList* l = all; l; l = l->next) {
    out.emplace_back(soup_cookie_get_name(static_cast<SoupCookie*>(l->data)));
  }
  g_slist_free_full(all, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  std::sort(out.begin(), out.end());
  return out;
}

// The jar takes ownership of the new cookie, so it is not freed here. A max_age of -1 makes a
// session cookie.
void add(SoupCookieJar* jar, const char* name, int max_age) {
  soup_cookie_jar_add_cookie(jar, soup_cookie_new(name, "v", "127.0.0.1", "/", max_age));
}

TEST(CookieStore, KeepsSessionAndLastingCookiesButDropsExpiredOnes) {
  TempDir tmp;
  const auto file = tmp.path() / ".cookies";
  {
    auto store = CookieStore::open(file);
    add(store->jar(), "session", -1);
    add(store->jar(), "lasting", 3600);
    ASSERT_TRUE(spin_until([&] { return std::filesystem::exists(file); }));
    EXPECT_TRUE(store->save_error().empty()) << store->save_error();
  }
  // One cookie that expired while the program was not running.
  std::string text = read(file);
  auto doc = Json::parse(text);
  // Added by editing the saved file, so the expired cookie is met while loading, not when it is
  // put into the jar.
  doc["cookies"].push_back({{"name", "stale"},
                            {"value", "v"},
                            {"domain", "127.0.0.1"},
                            {"path", "/"},
                            {"expires", 1000}});
  // The temporary stream closes at the end of the statement, so the text is fully on disk before
  // the store is opened again.
  std::ofstream(file, std::ios::binary) << doc.dump();

  auto again = CookieStore::open(file);
  EXPECT_TRUE(again->load_error().empty());
  EXPECT_EQ(names(again->jar()), (std::vector<std::string>{"lasting", "session"}));
}

// A server may set bytes that are not UTF-8 in any part of a cookie; the file is JSON text, so
// such a cookie lives for the session only, and the others are still written.
TEST(CookieStore, ACookieThatIsNotUtf8StaysOutOfTheFileAndTheRestIsKept) {
  struct Case {
    const char* part;
    const char* name;
    const char* value;
    const char* path;
  };
  const Case cases[] = {
      {"name", "odd\xff", "v", "/"},
      {"value", "odd", "\xc3\x28", "/"},
      {"path", "odd", "v", "/\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    TempDir tmp;
    const auto file = tmp.path() / ".cookies";
    {
      auto store = CookieStore::open(file);
      soup_cookie_jar_add_cookie(store->jar(),
                                 soup_cookie_new(c.name, c.value, "127.0.0.1", c.path, 3600));
      add(store->jar(), "signin", -1);
      // Waits for the second cookie's name, not just for the file, since an earlier save could
      // already have created it without that cookie.
      ASSERT_TRUE(spin_until([&] { return read(file).find("signin") != std::string::npos; }));
      EXPECT_TRUE(store->save_error().empty()) << store->save_error();
      EXPECT_EQ(names(store->jar()).size(), 2u) << "the jar itself keeps the cookie";
    }
    auto again = CookieStore::open(file);
    EXPECT_TRUE(again->load_error().empty()) << again->load_error();
    EXPECT_EQ(names(again->jar()), (std::vector<std::string>{"signin"}));
  }
}

TEST(CookieStore, AMalformedFileStartsEmptyAndIsReplacedAtTheNextChange) {
  TempDir tmp;
  const auto file = tmp.path() / ".cookies";
  std::ofstream(file, std::ios::binary) << "not json";
  ::chmod(file.c_str(), 0644);
  auto store = CookieStore::open(file);
  EXPECT_EQ(store->load_error(),
            "the cookie file " + file.string() + " is not in the expected form");
  EXPECT_TRUE(names(store->jar()).empty());
  add(store->jar(), "fresh", 60);
  // The old text starts with "n", so a leading brace means the replacement has arrived.
  ASSERT_TRUE(spin_until([&] { return read(file).starts_with("{"); }));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file was 0644 before, so 0600 shows that replacing it does not carry the wider mode over.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a secret-holding file is never readable by others";
  EXPECT_EQ(read(file).find("not json"), std::string::npos);
}

}  // namespace
}  // namespace qvn::plugins::test
