#include "core/app_support/app_link.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavimond {
namespace {

struct LinkCase {
  const char* url;
  std::vector<std::string> files;  // empty: the link gives nothing
};

TEST(AppLink, ParsingTable) {
  const std::string home = std::getenv("HOME");
  const LinkCase cases[] = {
      {"tavimond://add?path=/photos/a.jpg", {"/photos/a.jpg"}},
      {"TAVIMOND://ADD?path=/photos/a.jpg", {"/photos/a.jpg"}},
      {"tavimond://add/ignored/path?path=/a.jpg#fragment", {"/a.jpg"}},
      {"tavimond://add?path=/a.jpg&path=/b.jpg&path=relative.jpg", {"/a.jpg", "/b.jpg"}},
      {"tavimond://add?path=/a.jpg&path=/a.jpg", {"/a.jpg", "/a.jpg"}},
      {"tavimond://add?path=/my%20photo+1.jpg", {"/my photo+1.jpg"}},
      {"tavimond://add?path=%2Fencoded%2Fslash.jpg", {"/encoded/slash.jpg"}},
      {"tavimond://add?path=/Caf%C3%A9.jpg&x=1", {"/Café.jpg"}},
      {"tavimond://add?path=~/Pictures/a.jpg", {home + "/Pictures/a.jpg"}},
      {"tavimond://add?path=~", {home}},
      {"tavimond://add?path=~root/a.jpg", {"/root/a.jpg"}},
      {"tavimond://add?path=~no-such-user-here/a.jpg", {}},
      {"tavimond://add?Path=/a.jpg", {}},
      {"tavimond://add?path", {}},
      {"tavimond://add?path=", {}},
      {"tavimond://add?path=relative.jpg", {}},
      {"tavimond://add", {}},
      {"tavimond://add?", {}},
      {"tavimond://remove?path=/a.jpg", {}},
      {"tavimond://?path=/a.jpg", {}},
      {"other://add?path=/a.jpg", {}},
      {"tavimond:add?path=/a.jpg", {}},
      {"add?path=/a.jpg", {}},
      {"", {}},
      {"tavimond://add?path=/a%zz.jpg&path=/b.jpg", {}},  // malformed escape: the link cannot be split
      {"tavimond://add?path=/a%00.jpg&path=/b.jpg", {"/b.jpg"}},  // a NUL would cut the path short
      // Bytes that are not UTF-8 once decoded are a path's bytes (a Latin-1 name). Before, such a path
      // was skipped: this link gave /b.jpg alone, and "path=/Caf%E9.jpg" alone gave no link.
      {"tavimond://add?path=/a%FF.jpg&path=/b.jpg", {"/a\xff.jpg", "/b.jpg"}},
      {"tavimond://add?path=/Caf%E9.jpg", {"/Caf\xe9.jpg"}},
  };
  for (const auto& c : cases) {
    const auto link = AppLink::parse(c.url);
    if (c.files.empty()) {
      EXPECT_FALSE(link.has_value()) << c.url;
      continue;
    }
    ASSERT_TRUE(link.has_value()) << c.url;
    EXPECT_EQ(link->kind, AppLink::Kind::add);
    std::vector<std::string> files;
    for (const auto& file : link->files) files.push_back(file.string());
    EXPECT_EQ(files, c.files) << c.url;
  }
}

}  // namespace
}  // namespace tavimond
