/*
 * Runs the application's own list of entries through the ring's filter and compares the titles
 * that remain. The test creates none of the paths, so the choice rests on the URL alone: its
 * scheme, its extension and the slash at the end of a folder.
 */
#include "ring/entries/ring_entries.hpp"

#include <gtest/gtest.h>

#include "ring/core/ring_filter.hpp"

namespace tavimond::ring {
namespace {

// The limit of 8 is above the four entries, so a missing title means the entry refused the files
// and was not cut off.
QStringList shownFor(const QList<QUrl>& urls) {
  QStringList titles;
  for (const velnora::RingAction& action : velnora::RingFilter::visibleActions(entries(), urls, 8))
    titles.push_back(action.title);
  return titles;
}

TEST(RingEntries, TheApplicationsEntriesOnUrls) {
  const QList<velnora::RingAction> list = entries();
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(list[0].id, "add");
  EXPECT_EQ(list[3].title, "Import buyer searches");
  EXPECT_EQ(list[1].systemImage, "sparkles");

  const QUrl photo = QUrl::fromLocalFile("/home/a/Café/IMG_1.JPG");
  const QUrl folder = QUrl::fromLocalFile("/home/a/Shoot/");
  // Every file has to suit an entry: two photos keep both adding entries, while a photo with a PDF
  // leaves none.
  EXPECT_EQ(shownFor({photo, photo}), (QStringList{"Add", "Add and describe"}));
  EXPECT_EQ(shownFor({folder}), (QStringList{"Add", "Add and describe", "Learn keywords"}));
  EXPECT_EQ(shownFor({QUrl::fromLocalFile("/home/a/terms.csv")}), QStringList{"Import buyer searches"});
  EXPECT_TRUE(shownFor({QUrl("https://example.com/a.jpg")}).isEmpty());
  // One list after another: the second is judged on its own paths.
  EXPECT_TRUE(shownFor({photo, QUrl::fromLocalFile("/home/a/notes.pdf")}).isEmpty());
}

}  // namespace
}  // namespace tavimond::ring
