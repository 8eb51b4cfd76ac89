#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/core/assets.hpp"
#include "app/embedded.hpp"

namespace {

std::string text_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A small table of our own, so each case shows which file answered.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> streams;
  std::vector<host::AssetEntry> entries;
  std::unique_ptr<host::AssetStore> store;

  explicit Fixture(std::vector<std::pair<std::string, std::string>> in, bool corrupt_api = false) : files(std::move(in)) {
    std::sort(files.begin(), files.end());
    streams.reserve(files.size());
    for (auto& [key, body] : files) {
      size_t n = BrotliEncoderMaxCompressedSize(body.size()) + 16;
      std::string out(n, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                            reinterpret_cast<const uint8_t*>(body.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(n);
      if (corrupt_api && key == "/js/api.js") out = "not brotli";
      streams.push_back(out);
    }
    for (size_t i = 0; i < files.size(); ++i)
      entries.push_back({files[i].first, reinterpret_cast<const uint8_t*>(streams[i].data()), streams[i].size(),
                         files[i].second.size()});
    store = std::make_unique<host::AssetStore>(entries);
  }
};

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"/index.html", "<!doctype html>INDEX"},
    {"/js/api.js", "API"},
    {"/docs/index.html", "DOCS"},
    {"/about.html", "ABOUT"},
    {"/fonts/a.woff2", std::string("wOF2\0\1rest", 10)},
    {"/img/logo.svg", "<svg/>"},
    {"/notes.txt", "plain"},
};

TEST(AssetKey, NormalisesSeparatorsAndDots) {
  struct Case { const char* in; const char* key; };
  for (const Case& c : std::initializer_list<Case>{
           {"index.html", "/index.html"}, {"/index.html", "/index.html"}, {"\\index.html", "/index.html"},
           {"js//api.js", "/js/api.js"}, {"js\\api.js", "/js/api.js"}, {"/./a", "/a"}, {"a/./b/.", "/a/b"},
           {"/a/../b", "/a/../b"}, {"", "/"}, {"/", "/"}, {"a/", "/a"}}) {
    EXPECT_EQ(host::asset_key(c.in), c.key) << c.in;
  }
}

TEST(ResolvePageAsset, LookupFallbacksAndTypes) {
  Fixture fx(kFiles);
  struct Case { const char* request; const char* body; const char* type; };
  for (const Case& c : std::initializer_list<Case>{
           {"/", "<!doctype html>INDEX", "text/html"},
           {"", "<!doctype html>INDEX", "text/html"},
           {"/js/api.js", "API", "text/javascript"},
           {"/settings", "<!doctype html>INDEX", "text/html"},
           // A missing script still arrives typed as a script: text is never sniffed.
           {"/js/missing.js", "<!doctype html>INDEX", "text/javascript"},
           {"/js%2Fapi.js", "API", "text/javascript"},
           {"/js/../index.html", "<!doctype html>INDEX", "text/html"},
           {"/about", "ABOUT", "text/html"},
           {"/docs/", "DOCS", "text/html"},
           {"/docs", "DOCS", "text/html"},
           {"/fonts/a.woff2", nullptr, "application/font-woff"},
           {"/img/logo.svg", "<svg/>", "image/svg+xml"},
           {"/notes.txt", "plain", "text/plain"},
           {"/x.css", "<!doctype html>INDEX", "text/css"},
           {"/%FF", "<!doctype html>INDEX", "text/html"},
           {"/%", "<!doctype html>INDEX", "text/html"},
           {"/%00.js", "<!doctype html>INDEX", "text/javascript"},
           // Keys match exactly: a request that differs only in case is not that file.
           {"/About", "<!doctype html>INDEX", "text/html"},
           {"/JS/api.js", "<!doctype html>INDEX", "text/javascript"},
           {"/js/API.js", "<!doctype html>INDEX", "text/javascript"},
       }) {
    host::ResolvedAsset r = host::resolve_page_asset(*fx.store, c.request);
    EXPECT_TRUE(r.found) << c.request;
    EXPECT_EQ(r.status, 200) << c.request;
    if (c.body) {
      EXPECT_EQ(text_of(r.body), c.body) << c.request;
    }
    EXPECT_EQ(r.content_type, c.type) << c.request;
  }
}

TEST(ResolvePageAsset, BrokenStreamFallsBackAndMissingIndexIs500) {
  Fixture broken(kFiles, /*corrupt_api=*/true);
  EXPECT_EQ(text_of(host::resolve_page_asset(*broken.store, "/js/api.js").body), "<!doctype html>INDEX");

  Fixture no_index(std::vector<std::pair<std::string, std::string>>{{"/js/api.js", "API"}});
  host::ResolvedAsset r = host::resolve_page_asset(*no_index.store, "/nothing");
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(text_of(r.body), "asset not found: nothing");
}

TEST(RequestPath, CutsQueryFragmentAndOrigin) {
  EXPECT_EQ(host::request_path_of_uri("mervolant://localhost/js/api.js?x=1"), "/js/api.js");
  EXPECT_EQ(host::request_path_of_uri("mervolant://localhost/index.html#top"), "/index.html");
  EXPECT_EQ(host::request_path_of_uri("mervolant://localhost"), "");
  EXPECT_EQ(host::request_path_of_uri("mervolant://localhost/?a#b"), "/");
}

TEST(PercentDecode, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(host::percent_decode_lossy("a%20b"), "a b");
  EXPECT_EQ(host::percent_decode_lossy("%D8%B9"), "\xD8\xB9");
  EXPECT_EQ(host::percent_decode_lossy("%FFx"), "\xEF\xBF\xBDx");
  EXPECT_EQ(host::percent_decode_lossy("%E0%80%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(host::percent_decode_lossy("100%"), "100%");
  EXPECT_EQ(host::percent_decode_lossy("%zz"), "%zz");
}

// The built table: every file under www is there, decompresses, and every file the page refers to
// resolves to itself rather than to the index fallback.
TEST(EmbeddedPage, EveryReferencedFileIsInTheTable) {
  host::AssetStore store(embedded::page_assets());
  auto index = store.get("/index.html");
  ASSERT_TRUE(index.has_value());
  std::string html = text_of(*index);
  EXPECT_EQ(html.find("@MERVOLANT_VERSION@"), std::string::npos);
  for (const auto& e : store.entries()) EXPECT_TRUE(store.get(e.key).has_value()) << e.key;

  std::vector<std::string> refs;
  for (const char* attr : {"src=\"", "href=\""}) {
    for (size_t p = html.find(attr); p != std::string::npos; p = html.find(attr, p + 1)) {
      size_t start = p + std::strlen(attr), end = html.find('"', start);
      std::string ref = html.substr(start, end - start);
      if (ref.find("://") == std::string::npos && !ref.empty() && ref[0] != '#') refs.push_back(ref);
    }
  }
  ASSERT_FALSE(refs.empty());
  for (const auto& ref : refs) EXPECT_TRUE(store.get(host::asset_key(ref)).has_value()) << ref;
}

}  // namespace
