// SPDX-License-Identifier: MIT
#include "ui/view/folder_rule.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/unit/support/temp_folder.h"

namespace quirelle::ui {
namespace {

using testref::TempFolder;

std::string Real(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : std::string();
}

// A program folder beside files it must never serve:
//   base/x, base/outside/secret.txt, base/etc/passwd    (not to be served)
//   base/program/...                                    (the mapped folder)
class MappedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("x", "outside");
    dir_.Folder("outside");
    dir_.Write("outside/secret.txt", "secret");
    dir_.Folder("etc");
    dir_.Write("etc/passwd", "root");
    root_ = dir_.Folder("program");
    dir_.Write("program/index.html", "<html>");
    dir_.Write("program/app.js", "1");
    dir_.Write("program/my book.html", "b");
    dir_.Write("program/\xE6\x9C\xAC.html", "k");
    dir_.Write("program/%2e%2e", "literally percent");
    dir_.Folder("program/a");
    dir_.Write("program/a/b", "ab");
    dir_.Write("program/a%2fb", "literal");
    dir_.Folder("program/sub/deeper");
    dir_.Write("program/sub/page.css", "c");
    dir_.Write("program/sub/deeper/x.svg", "s");
    dir_.Folder("program/etc");
    dir_.Write("program/etc/passwd", "inside");
    dir_.Link("program/link_out", dir_ / "outside/secret.txt");
    dir_.Link("program/relative_link_out", "../x");
    dir_.Link("program/folder_link_out", dir_ / "outside");
    dir_.Link("program/link_in", "index.html");
    dir_.Link("program/link_to_root", ".");
    dir_.Link("program/broken", "nothing-here");
    dir_.Link("program/sub/up", "..");
  }
  TempFolder dir_;
  std::string root_;
};

class Hostile : public MappedFolder, public ::testing::WithParamInterface<std::string> {};

TEST_P(Hostile, RefusedAndNeverResolvedOutside) {
  for (const std::string& folder : {root_, root_ + "/"}) {
    const auto r = ResolveMappedRequest(folder, GetParam());
    EXPECT_TRUE(r.status == 403 || r.status == 404) << GetParam() << " gave " << r.status;
    EXPECT_TRUE(r.file_path.empty()) << GetParam() << " -> " << r.file_path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Hostile,
    ::testing::Values("/../x", "/a/../../x", "/../outside/secret.txt", "/sub/../../x",
                      "/%2e%2e/x", "/%2E%2E/x", "/.%2e/x", "/%2e./x", "/%2E%2E%2Fx",
                      "/%2e%2e%2foutside%2fsecret.txt", "/a%2fb", "/a%2Fb", "/a%5c..%5c..%5cx",
                      "//etc/passwd", "/a//b", "/a/b/", "/sub/", "/", "", "index.html",
                      "/.", "/./index.html", "/%2e/index.html", "/sub/..", "/sub/.",
                      std::string("/x%00y"), std::string("/index.html%00.png"), "/%zz", "/%",
                      "/%2", "/a%2", "/%g0", "/%0g", "/" + std::string(256, 'n'),
                      "/" + std::string(300, 'n') + ".html",
                      "/sub" + std::string(PATH_MAX, '/'), "/link_out", "/relative_link_out",
                      "/folder_link_out/secret.txt", "/folder_link_out", "/sub", "/a",
                      "/link_to_root", "/sub/up", "/broken", "/missing.html",
                      "/sub/up/../x", "/sub/up/sub/up/..%2fx"),
    [](const auto& info) {
      // Test names allow only letters, digits and "_".
      std::string name = std::to_string(info.index) + "_";
      for (char c : info.param.substr(0, 40)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

TEST_F(MappedFolder, GoodPathsResolveToTheFileWithItsType) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/index.html", "program/index.html", "text/html"},
      {"/app.js", "program/app.js", "text/javascript"},
      {"/%61pp.js", "program/app.js", "text/javascript"},
      {"/my%20book.html", "program/my book.html", "text/html"},
      {"/my book.html", "program/my book.html", "text/html"},
      {"/%E6%9C%AC.html", "program/\xE6\x9C\xAC.html", "text/html"},
      {"/%e6%9c%ac.html", "program/\xE6\x9C\xAC.html", "text/html"},
      {"/sub/page.css", "program/sub/page.css", "text/css"},
      {"/sub/deeper/x.svg", "program/sub/deeper/x.svg", "image/svg+xml"},
      {"/a/b", "program/a/b", "application/octet-stream"},
      {"/etc/passwd", "program/etc/passwd", "application/octet-stream"},
      // Decoded once only: these name files whose names hold "%".
      {"/%252e%252e", "program/%2e%2e", "application/octet-stream"},
      {"/a%252fb", "program/a%2fb", "application/octet-stream"},
      // Links that stay inside are fine.
      {"/link_in", "program/index.html", "text/html"},
      {"/link_to_root/index.html", "program/index.html", "text/html"},
      {"/sub/up/app.js", "program/app.js", "text/javascript"},
  };
  for (const std::string& folder : {root_, root_ + "/", dir_ / "program/sub/.."}) {
    for (const auto& [raw, file, type] : cases) {
      const auto r = ResolveMappedRequest(folder, raw);
      EXPECT_EQ(r.status, 200) << raw;
      EXPECT_EQ(r.file_path, Real(dir_ / file)) << raw;
      EXPECT_EQ(r.mime_type.substr(0, r.mime_type.find(';')), type) << raw;
    }
  }
}

TEST_F(MappedFolder, FolderReachedThroughALinkIsServed) {
  const std::string alias = dir_.Link("alias", root_);
  const auto r = ResolveMappedRequest(alias, "/index.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.file_path, Real(root_ + "/index.html"));
}

TEST_F(MappedFolder, SiblingFolderSharingThePrefixIsOutside) {
  // "program2" starts with "program" but is not inside it.
  dir_.Folder("program2");
  dir_.Write("program2/x.html", "no");
  dir_.Link("program/sibling", dir_ / "program2/x.html");
  const auto r = ResolveMappedRequest(root_, "/sibling");
  EXPECT_NE(r.status, 200);
  EXPECT_TRUE(r.file_path.empty());
}

TEST_F(MappedFolder, MissingFolderServesNothing) {
  const auto r = ResolveMappedRequest(dir_ / "no-such-folder", "/index.html");
  EXPECT_EQ(r.status, 404);
}

TEST(MimeType, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/INDEX.HTML", "text/html"},
      {"/a/app.js", "text/javascript"},
      {"/a/mod.mjs", "text/javascript"},
      {"/a/style.css", "text/css"},
      {"/a/icon.svg", "image/svg+xml"},
      {"/a/font.woff2", "font/woff2"},
      {"/a/pic.png", "image/png"},
      {"/a/data.json", "application/json"},
      {"/a/code.wasm", "application/wasm"},
      {"/a/unknown.xyz", "application/octet-stream"},
      {"/a/noextension", "application/octet-stream"},
      {"/a.d/noextension", "application/octet-stream"},
      {"/a/trailingdot.", "application/octet-stream"},
      {"/a/archive.html.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    const std::string mime = MimeTypeForPath(path);
    EXPECT_EQ(mime.substr(0, mime.find(';')), type) << path;
  }
}

TEST(MimeType, TextTypesDeclareUtf8) {
  for (const char* path : {"/index.html", "/app.js", "/mod.mjs", "/style.css"}) {
    EXPECT_NE(MimeTypeForPath(path).find("charset=utf-8"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace quirelle::ui
