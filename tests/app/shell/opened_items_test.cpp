#include "app/shell/opened_items.hpp"

#include <gtest/gtest.h>

namespace tavimond::app {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(OpenedItems, FilesFromPathsUrlsAndLinks) {
  EXPECT_EQ(openedFiles({"/c.jpg", "tavimond://add?path=/a.jpg&path=/b.jpg"}),
            (Paths{"/c.jpg", "/a.jpg", "/b.jpg"}));
  EXPECT_EQ(openedFiles({"file:///home/a/Caf%C3%A9%20shots/", "FILE://localhost/x.png"}),
            (Paths{"/home/a/Café shots/", "/x.png"}));
  for (const char* nothing : {"relative.jpg", "https://example.com/a.jpg", "file://otherhost/a.jpg",
                              "tavimond://remove?path=/a.jpg", "tavimond://evil.example/add?path=/a.jpg",
                              "file:///a%2", "file:///a%00b", "", "$(touch /tmp/x)"}) {
    EXPECT_TRUE(openedFiles({nothing}).empty()) << nothing;
  }
  EXPECT_EQ(absoluteItems({"a.jpg", "../b.jpg", "/c.jpg", "tavimond://add?path=/d.jpg"}, "/home/u/pics"),
            (std::vector<std::string>{"/home/u/pics/a.jpg", "/home/u/b.jpg", "/c.jpg",
                                      "tavimond://add?path=/d.jpg"}));
}

// Items carry any bytes. Before, a name that is not UTF-8 made the whole message impossible
// ({"/home/a/caf\xe9.jpg"} gave no message, and the launch ran a second copy); now it travels as
// {"item": "/home/a/caf\uFFFD.jpg", "itemBytes": "L2hvbWUvYS9jYWbpLmpwZw=="} and UTF-8 items as before.
TEST(OpenedItems, HandOverMessages) {
  const std::vector<std::string> items{"/a b.jpg", "tavimond://add?path=/é.jpg", "/home/a/caf\xe9.jpg",
                                       "tavimond://add?path=/caf\xe9\xff.jpg"};
  const std::optional<std::string> message = encodeHandOver(items);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(handOverLength(*message), message->size());
  EXPECT_EQ(decodeHandOver(*message), items);
  EXPECT_NE(message->find("{\"item\":\"/home/a/caf\uFFFD.jpg\",\"itemBytes\":\"L2hvbWUvYS9jYWbpLmpwZw==\"}"),
            std::string::npos)
      << *message;

  EXPECT_FALSE(decodeHandOver(message->substr(0, message->size() - 1)).has_value());  // cut short
  EXPECT_FALSE(decodeHandOver(*message + "x").has_value());                           // trailing bytes
  EXPECT_FALSE(decodeHandOver(std::string("\0\0\0\2{}", 6)).has_value());             // not an array
  EXPECT_FALSE(decodeHandOver(std::string("\0\0\0\3[1]", 7)).has_value());            // not texts
  EXPECT_FALSE(handOverLength(std::string("\xff\xff\xff\xff", 4)).has_value());       // too large
  EXPECT_FALSE(encodeHandOver({std::string(kMaxHandOverBytes, 'a')}).has_value());
  EXPECT_FALSE(decodeHandOver(std::string("\0\0\0\x0e[{\"item\":\"a\"}]", 18)).has_value());  // no bytes
}

}  // namespace
}  // namespace tavimond::app
