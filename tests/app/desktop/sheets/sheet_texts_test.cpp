// The sheets' and the settings window's rules as tables.
#include "app/desktop/sheets/sheet_texts.hpp"

#include <gtest/gtest.h>

namespace tavimond::desktop {
namespace {

// The result is rebuilt rather than edited: known agencies are collected, the one is added or
// removed, and the rest is written once each in a fixed order. "dreamstime,adobe,adobe" with
// Shutterstock switched on gives "adobe,shutterstock,dreamstime". Parts are not trimmed, so "
// shutterstock" with its leading space is dropped like an unknown name.
TEST(SheetTexts, AgencyToggleStoresTheCanonicalText) {
  struct Case {
    std::string raw;
    AgencyCSV kind;
    bool on;
    std::string stored;
  };
  const std::vector<Case> cases{
      {"adobe,shutterstock,vecteezy,dreamstime", AgencyCSV::vecteezy, false, "adobe,shutterstock,dreamstime"},
      {"adobe,shutterstock,dreamstime", AgencyCSV::vecteezy, true, "adobe,shutterstock,vecteezy,dreamstime"},
      {"dreamstime,adobe,adobe", AgencyCSV::shutterstock, true, "adobe,shutterstock,dreamstime"},
      {"adobe, shutterstock,alamy,,", AgencyCSV::dreamstime, true, "adobe,dreamstime"},
      {"adobe", AgencyCSV::adobe, false, ""},
      {"", AgencyCSV::adobe, false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withAgency(c.raw, c.kind, c.on), c.stored) << c.raw;
}

// Unlike withAgency, reading keeps the stored order and repeats; only parts that match no agency
// fall out.
TEST(SheetTexts, AgenciesReadInStoredOrderSkippingJunk) {
  using V = std::vector<AgencyCSV>;
  EXPECT_EQ(agenciesFrom("adobe,shutterstock,vecteezy,dreamstime"),
            (V{AgencyCSV::adobe, AgencyCSV::shutterstock, AgencyCSV::vecteezy, AgencyCSV::dreamstime}));
  EXPECT_EQ(agenciesFrom("dreamstime,,adobe,dreamstime"),
            (V{AgencyCSV::dreamstime, AgencyCSV::adobe, AgencyCSV::dreamstime}));
  // Matching is exact: a leading space, a capital letter and a trailing space each spoil one of
  // the three parts.
  EXPECT_EQ(agenciesFrom(" adobe,Shutterstock,vecteezy "), V{});
  EXPECT_EQ(agenciesFrom(""), V{});
}

TEST(SheetTexts, CountedTexts) {
  // Zero takes the plural; only one takes the singular.
  EXPECT_EQ(exportTitle(0), "Export CSV for 0 photos");
  EXPECT_EQ(exportTitle(1), "Export CSV for 1 photo");
  EXPECT_EQ(exportTitle(12), "Export CSV for 12 photos");
  EXPECT_EQ(warningLabel(1, AgencyCSV::adobe), "1 row Adobe Stock may refuse");
  EXPECT_EQ(warningLabel(3, AgencyCSV::shutterstock), "3 rows Shutterstock may refuse");
  // Rows, not warnings, and not file names: two photos of one name in two folders are two rows.
  EXPECT_EQ(warnedRows({}), 0u);
  // The third field is the row. The four warnings name rows 0, 0, 1 and 2, which makes three rows,
  // though "a.jpg" appears in two of them.
  EXPECT_EQ(warnedRows({{"a.jpg", "needs a category", 0},
                        {"a.jpg", "needs keywords", 0},
                        {"b.jpg", "x", 1},
                        {"a.jpg", "needs a category", 2}}),
            3u);
  // Only the file names are shown, without their folder.
  EXPECT_EQ(savedText({"/t/tavimond-adobe.csv", "/t/tavimond-shutterstock.csv"}),
            "Saved tavimond-adobe.csv, tavimond-shutterstock.csv.");
  EXPECT_EQ(shutterstockChoice({}), "");
  EXPECT_EQ(shutterstockChoice({"Animals/Wildlife", "Nature"}), "Animals/Wildlife");
  EXPECT_EQ(dreamstimeChoice({}), 0);
  // The first category in the list counts, not the smallest number; an empty list gives 0.
  EXPECT_EQ(dreamstimeChoice({112, 7}), 112);
}

TEST(SheetTexts, ButtonsPerDownloadState) {
  const std::optional<VisionModel> standard = VisionModel::standard();
  const std::optional<std::string> id = standard->id;
  const std::optional<std::string> none;
  struct Case {
    std::optional<std::string> downloading, error;
    std::optional<VisionModel> chosen;
    bool installed;
    SetupButtons buttons;
  };
  // The order of precedence: an error wins over a download id that is still set, so the last row
  // offers the download again. Without an error, a set id leaves only the stop button, installed
  // or not. Otherwise the chosen entry decides, and with none chosen only closing remains.
  const std::vector<Case> cases{
      {none, none, standard, true, SetupButtons::closeAndUse},
      {none, none, standard, false, SetupButtons::closeAndDownload},
      {none, none, std::nullopt, false, SetupButtons::close},
      {id, none, standard, false, SetupButtons::stop},
      {id, none, standard, true, SetupButtons::stop},
      {id, std::string("The download failed."), standard, false, SetupButtons::closeAndDownload},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setupButtons(c.downloading, c.error, c.chosen, c.installed), c.buttons);
}

TEST(SheetTexts, InitialChoiceAndMemory) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // With the flag true the given id is kept, whatever the memory. With it false the id is ignored
  // and the memory decides: 16 GiB gives the standard model, 8 GiB the small one.
  EXPECT_EQ(initialChoice(true, VisionModel::small().id, 64 * kGiB), VisionModel::small().id);
  EXPECT_EQ(initialChoice(false, VisionModel::small().id, 16 * kGiB), VisionModel::standard().id);
  EXPECT_EQ(initialChoice(false, VisionModel::standard().id, 8 * kGiB), VisionModel::small().id);

  struct Case {
    std::uint64_t bytes;
    std::int64_t gigabytes;
  };
  // One byte below a half rounds down. The largest value is just under 2^34 GiB and rounds up to
  // 17179869184; adding half a GiB in 64 bits before dividing would wrap around and give 0.
  for (const auto& c : std::vector<Case>{{16 * kGiB, 16},
                                         {16 * kGiB + kGiB / 2, 17},  // half away from zero
                                         {16 * kGiB + kGiB / 2 - 1, 16},
                                         {kGiB / 2 - 1, 0},
                                         {0, 0},
                                         {UINT64_MAX, 17179869184}})
    EXPECT_EQ(memoryGigabytes(c.bytes), c.gigabytes) << c.bytes;
  EXPECT_EQ(memoryText(16 * kGiB), "This computer has 16 GB of memory.");
  // 16 GiB is over the recommendation's 16,000,000,000 bytes.
  EXPECT_EQ(optionTitle(VisionModel::standard(), 16 * kGiB),
            VisionModel::standard().name + "  (recommended for this computer)");
  // Enough memory for the standard model leaves the small one without the suffix: one entry is
  // recommended, not every entry that would fit.
  EXPECT_EQ(optionTitle(VisionModel::small(), 16 * kGiB), VisionModel::small().name);
  EXPECT_EQ(optionDetail(VisionModel::small(), true), VisionModel::small().summary + " Downloaded.");
  EXPECT_EQ(progressText(0, 0), "Zero KB of Zero KB");
}

TEST(SheetTexts, SettingsStatusTexts) {
  // One object is filled step by step, so each text below depends on the lines before it.
  KeywordMemory memory;
  EXPECT_EQ(memoryStatus(memory), "Nothing learned yet. Tavimond learns from photos you save.");
  memory.photos = 1;
  // Fourteen different words, each counted once.
  for (int i = 0; i < 14; ++i) memory.counts["word" + std::to_string(i)] = 1;
  EXPECT_EQ(memoryStatus(memory), "Learned from 1 photo, 14 keywords.");
  memory.photos = 2;
  EXPECT_EQ(memoryStatus(memory), "Learned from 2 photos, 14 keywords.");

  DemandList demand;
  EXPECT_EQ(demandStatus(demand), "No buyer searches imported.");
  demand.source = "searches.csv";
  demand.terms["red bicycle"] = 1;
  EXPECT_EQ(demandStatus(demand), "1 buyer searches from searches.csv.");

  EXPECT_EQ(modelRowTitle(VisionModel::standard(), VisionModel::standard().id),
            VisionModel::standard().name + " (in use)");
  // The id must match exactly; with a trailing space the row is not marked as in use.
  EXPECT_EQ(modelRowTitle(VisionModel::standard(), "standard "), VisionModel::standard().name);
  // Sizes on disk use decimal units, 2,900,000,000 bytes being 2.9 GB, whereas the memory texts
  // above count in units of 2^30 bytes.
  EXPECT_EQ(modelRowDetail(true, 2'900'000'000), "Downloaded, 2.9 GB");
  EXPECT_EQ(modelRowDetail(false, 0), "Not downloaded");
}

}  // namespace
}  // namespace tavimond::desktop
