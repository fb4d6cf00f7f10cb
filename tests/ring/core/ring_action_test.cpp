/*
 * Checks how dragged URLs get their MIME types, how the ready-made accept functions judge a whole
 * drag by those types, and how RingFilter chooses the entries to show. The helpers turn paths into
 * local file URLs, where a closing slash marks a folder. The filter test also counts the calls of
 * the accept functions, which shows when the filter stops asking.
 */
#include "ring/core/ring_action.hpp"
#include "ring/core/ring_filter.hpp"
#include "ring/core/ring_geometry.hpp"

#include <gtest/gtest.h>

#include <QStringList>

namespace velnora {
namespace {

QUrl file(const char* path) { return QUrl::fromLocalFile(QString::fromUtf8(path)); }

QList<QUrl> files(std::initializer_list<const char*> paths) {
  QList<QUrl> urls;
  for (const char* p : paths) urls.push_back(file(p));
  return urls;
}

TEST(RingAction, TypesOfUrls) {
  EXPECT_FALSE(RingAction::type(QUrl("https://example.com/a.jpg")).has_value());
  EXPECT_EQ(RingAction::type(file("/tmp/a.jpg"))->name(), "image/jpeg");
  EXPECT_EQ(RingAction::type(file("/tmp/README"))->name(), "application/octet-stream");
  // The closing slash outweighs the extension: a.jpg/ is a folder, while a.jpg above is
  // image/jpeg.
  for (const char* folder : {"/tmp/Photos/", "/tmp/Holiday.2024/", "/tmp/a.jpg/", "/tmp/Example.app/"}) {
    EXPECT_TRUE(RingAction::isFolder(*RingAction::type(file(folder)))) << folder;
  }
  EXPECT_TRUE(RingAction::conforms(*RingAction::type(file("/tmp/a.png")), "image/*"));
  EXPECT_FALSE(RingAction::conforms(*RingAction::type(file("/tmp/a.txt")), "image/*"));
}

TEST(RingAction, ReadyMadeAcceptFunctions) {
  // The two numbers bound the count of URLs: one image passes, while none and eleven are refused.
  const auto images = RingAction::Accepts::all({"image/*"}, 1, 10);
  EXPECT_TRUE(images(files({"/tmp/a.jpg"})));
  EXPECT_FALSE(images(files({"/tmp/a.jpg", "/tmp/Photos/"})));
  EXPECT_FALSE(images({}));
  QList<QUrl> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(file("/tmp/a.jpg"));
  EXPECT_FALSE(images(eleven));
  // With a lower bound of 0 even an empty drag passes. With no patterns no file can match, so the
  // next line expects a refusal.
  EXPECT_TRUE(RingAction::Accepts::all({"image/*"}, 0, 5)({}));
  EXPECT_FALSE(RingAction::Accepts::all({}, 1, 5)(files({"/tmp/a.jpg"})));

  const auto folder = RingAction::Accepts::singleFolder();
  EXPECT_TRUE(folder(files({"/tmp/Photos/"})));
  EXPECT_FALSE(folder(files({"/tmp/Photos/", "/tmp/More/"})));
  EXPECT_FALSE(folder(files({"/tmp/a.jpg"})));
  EXPECT_FALSE(folder({}));

  const auto mixed = RingAction::Accepts::filesOrFolders({"image/*"}, 1, 20);
  EXPECT_TRUE(mixed(files({"/tmp/Photos/", "/tmp/a.jpg"})));
  EXPECT_FALSE(mixed(files({"/tmp/Photos/", "/tmp/notes.txt"})));
}

TEST(RingFilter, FirstAcceptingEntriesUpToTheLimit) {
  int asked = 0;
  // The entries share one counter by reference, so asked adds up the calls over the whole list.
  const auto entry = [&asked](const char* id, bool accept) {
    return RingAction{id, id, "star", [&asked, accept](const QList<QUrl>&) {
                        ++asked;
                        return accept;
                      }};
  };
  const QList<RingAction> abc{entry("A", false), entry("B", true), entry("C", true)};
  const QList<QUrl> urls = files({"/tmp/a.jpg"});

  EXPECT_TRUE(RingFilter::visibleActions(abc, {}, 8).isEmpty());
  EXPECT_TRUE(RingFilter::visibleActions(abc, urls, 0).isEmpty());
  // An empty drag or a limit of 0 must give its result before an accept function is called.
  EXPECT_EQ(asked, 0);

  const QList<RingAction> one = RingFilter::visibleActions(abc, urls, 1);
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(one.front().id, "B");
  EXPECT_EQ(asked, 2);  // C is never asked

  QList<RingAction> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(entry(std::to_string(i).c_str(), true));
  // All ten entries accept, so only the limit cuts the list: 0 to 7 stay, 8 and 9 are left out.
  const QList<RingAction> shown = RingFilter::visibleActions(ten, urls, RingGeometry::maxSegments);
  ASSERT_EQ(shown.size(), 8);
  EXPECT_EQ(shown.front().id, "0");
  EXPECT_EQ(shown.back().id, "7");
}

}  // namespace
}  // namespace velnora
