#include "server/server_file.h"

#include <gtest/gtest.h>

namespace server {
namespace {

const char* kComplete = R"({
  "ombrel": 1, "name": "Home", "web": "https://home.example", "api": "https://api.home.example",
  "anonKey": "k", "schema": 42, "extra": {"deep": [1, 2, {"x": null}]},
  "app": {
    "version": "1.2.0", "versions": {"windows": "1.1.0", "macos": "1.3.0", "macos": "1.4.0"},
    "update": "/app/update/{system}/{system}.json", "downloads": {"macos": "/app/mac.dmg", "other": 1},
    "helper": {
      "build": "b7", "commit": "abc", "date": null,
      "macos-x64": {"url": "/app/helper.tgz", "signature": "sig", "size": 1234, "sha256": "ff"},
      "windows": {"url": "/app/helper.zip", "signature": "s2"},
      "linux-x64": {"url": "/app/helper-linux.tgz", "signature": "s3", "size": 99}
    }
  }
})";

bool not_ombrel(const FileOrReach& r) {
  return !r && std::holds_alternative<Reach::NotOmbrel>(r.error().value);
}
bool too_old(const FileOrReach& r) {
  return !r && std::holds_alternative<Reach::TooOld>(r.error().value);
}

TEST(ServerFileParse, ReadsACompleteFile) {
  auto f = parse(kComplete);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ombrel, 1u);
  EXPECT_EQ(f->name, "Home");
  EXPECT_EQ(f->anon_key, "k");
  EXPECT_EQ(f->schema, 42u);
  EXPECT_EQ(f->app.version, "1.2.0");
  EXPECT_EQ(f->app.versions.at("macos"),
            "1.4.0");  // a key given twice in a map keeps its last value
  EXPECT_EQ(f->app.downloads.macos, "/app/mac.dmg");
  EXPECT_EQ(f->app.downloads.windows, std::nullopt);
  ASSERT_TRUE(f->app.helper);
  const HelperOffer& h = *f->app.helper;
  EXPECT_EQ(h.build, "b7");
  EXPECT_EQ(h.date, std::nullopt);
  ASSERT_NE(h.file_for("macos-x64"), nullptr);
  EXPECT_EQ(h.file_for("macos-x64")->size, 1234u);
  EXPECT_EQ(h.file_for("windows")->size, 0u);
  EXPECT_EQ(h.file_for("windows")->sha256, "");
  EXPECT_EQ(h.file_for("macos"), nullptr);
  ASSERT_NE(h.file_for("linux-x64"), nullptr);
  EXPECT_EQ(h.file_for("linux-x64")->url, "/app/helper-linux.tgz");
  EXPECT_EQ(h.file_for("linux"), nullptr);
  EXPECT_EQ(h.file_for("MACOS-X64"), nullptr);

  EXPECT_EQ(f->wanted_version("macos"), "1.4.0");
  EXPECT_EQ(f->wanted_version("linux"), "1.2.0");
  auto update = f->update_url("https://home.example:8443", "macos");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->href(), "https://home.example:8443/app/update/macos/macos.json");
  // Copies are deep.
  ServerFile copy = *f;
  copy.app.helper->build = "other";
  EXPECT_EQ(f->app.helper->build, "b7");
}

TEST(ServerFileParse, SortsBadDocuments) {
  const std::string minimal = R"("name":"n","web":"w","api":"a","anonKey":"k")";
  struct Row {
    std::string text;
    enum { Reads, NotOmbrel, TooOld } expect;
  };
  const Row rows[] = {
      {"<!doctype html><html><body>Sign in</body></html>", Row::NotOmbrel},
      {"\xEF\xBB\xBF{\"ombrel\":1," + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":2})", Row::TooOld},
      {R"({"ombrel":4294967295,"name":7})", Row::TooOld},
      {R"({"ombrel":1})", Row::NotOmbrel},
      {R"({"ombrel":null,)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":"1",)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":1.0,)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":1e0,)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":-1,)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":4294967296,)" + minimal + "}", Row::NotOmbrel},
      {R"({)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":0,)" + minimal + "}", Row::Reads},
      {R"({"ombrel":-0,)" + minimal + "}", Row::Reads},
      {" \t\r\n{\"ombrel\":1," + minimal + "} \n", Row::Reads},
      {"{\"ombrel\":1," + minimal + "} x", Row::NotOmbrel},
      {"{\"ombrel\":1," + minimal + "}{}", Row::NotOmbrel},
      {"[1,\"n\",\"w\",\"a\",\"k\"]", Row::NotOmbrel},
      {R"({"ombrel":1,"ombrel":1,)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":2,"ombrel":2})", Row::NotOmbrel},
      // The first reading skips keys it does not name, twice given or not.
      {R"({"ombrel":2,"extra":1,"extra":2})", Row::TooOld},
      {R"({"extra":1,"extra":2,"ombrel":3,"name":"a","name":"b"})", Row::TooOld},
      {R"({"ombrel":1,"extra":1,"extra":2,)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":1,"name":"m",)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":1,"Name":"m",)" + minimal + "}", Row::Reads},
      {R"({"ombrel":1,"app":null,)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":1,"app":{},"schema":null,)" + minimal + "}", Row::Reads},
      {R"({"ombrel":1,"schema":-3,)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":1,"app":{"helper":null},)" + minimal + "}", Row::Reads},
      {R"({"ombrel":1,"app":{"versions":null},)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":1,"app":{"versions":{"macos":1}},)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":1,"app":{"downloads":null},)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":1,"app":{"helper":{}},)" + minimal + "}", Row::NotOmbrel},
      {R"({"ombrel":1,"app":{"helper":{"build":"b","macos":{"url":"u"}}},)" + minimal + "}",
       Row::NotOmbrel},
      {R"({"ombrel":1,"app":{"helper":{"build":"b","macos":{"url":"u","signature":"s","size":null}}},)" +
           minimal + "}",
       Row::NotOmbrel},
      {R"({"ombrel":1,"app":{"helper":{"build":"b","macos":{"url":"u","signature":"s","size":1.5}}},)" +
           minimal + "}",
       Row::NotOmbrel},
      {R"({"ombrel":1,"app":{"helper":{"build":"b","macos":null}},)" + minimal + "}", Row::Reads},
      {R"({"ombrel":1,"unknown":[1,{"a":}],)" + minimal + "}", Row::NotOmbrel},
  };
  for (const auto& r : rows) {
    auto got = parse(r.text);
    switch (r.expect) {
      case Row::Reads:
        EXPECT_TRUE(got) << r.text << " gave " << got.error().debug();
        break;
      case Row::NotOmbrel:
        EXPECT_TRUE(not_ombrel(got)) << r.text;
        break;
      case Row::TooOld:
        EXPECT_TRUE(too_old(got)) << r.text;
        break;
    }
  }
}

TEST(ServerFileParse, AFileWithoutAppHasNothingOnOffer) {
  auto f = parse(R"({"ombrel":1,"name":"n","web":"w","api":"a","anonKey":"k"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->app, AppPart{});
  EXPECT_EQ(f->wanted_version("macos"), std::nullopt);
  EXPECT_EQ(f->update_url("https://a.com", "macos"), std::nullopt);
  EXPECT_EQ(f->schema, std::nullopt);
}

TEST(ServerFileLookups, WantedVersionAndUpdateAddress) {
  ServerFile f;
  f.app.versions = {{"windows", "2.0"}};
  EXPECT_EQ(f.wanted_version("macos"), std::nullopt);
  f.app.version = "1.0";
  EXPECT_EQ(f.wanted_version("macos"), "1.0");
  EXPECT_EQ(f.wanted_version("windows"), "2.0");

  f.app.update = "https://updates.example/{system}/latest.json?os={system}";
  EXPECT_EQ(f.update_url("https://a.com", "macos")->href(),
            "https://updates.example/macos/latest.json?os=macos");
  f.app.update = "manifest.json";
  EXPECT_EQ(f.update_url("http://a.com:8080", "macos")->href(), "http://a.com:8080/manifest.json");
  EXPECT_EQ(f.update_url("not an origin", "macos"), std::nullopt);
  f.app.update = "http://[bad/";
  EXPECT_EQ(f.update_url("https://a.com", "macos"), std::nullopt);
}

}  // namespace
}  // namespace server
