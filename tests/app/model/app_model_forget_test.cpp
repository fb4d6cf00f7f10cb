// Forgetting the keyword memory and the buyer searches: the files go, the model holds the empty values
// at once, and a file that cannot be deleted neither comes back silently nor hides the failure.
#include "app/model/app_model.hpp"

#include <gtest/gtest.h>

#include "app_model_fixture.hpp"

namespace tavimond::app {
namespace {

using namespace test;
namespace stdfs = std::filesystem;

TEST_F(AppModelTest, ForgettingEmptiesTheModelAndDeletesTheFiles) {
  {
    auto first = make();
    KeywordMemory memory;
    memory.learn({"canal", "bicycle", "morning"});
    first->learning().save(memory);
    testing::writeText(dir / "searches.txt", "red bicycle\n");
    first->importDemand(dir / "searches.txt");
  }
  auto model = make();
  ASSERT_EQ(model->memory().photos, 1);
  ASSERT_FALSE(model->demand().isEmpty());
  std::vector<AppModel::Field> heard;
  model->observe([&](const AppModel::Change& change) { heard.push_back(change.field); });

  model->forgetMemory();
  model->forgetDemand();
  EXPECT_EQ(model->memory(), KeywordMemory{});
  EXPECT_EQ(model->demand(), DemandList{});
  EXPECT_EQ(heard, (std::vector<AppModel::Field>{AppModel::Field::memory, AppModel::Field::demand}));
  EXPECT_FALSE(stdfs::exists(model->learning().memoryPath()));
  EXPECT_FALSE(stdfs::exists(model->learning().demandPath()));
  EXPECT_FALSE(model->lastError());

  // Nothing to delete: still no message.
  model->forgetMemory();
  EXPECT_FALSE(model->lastError());
}

// A name that can be neither deleted nor replaced (a folder with something inside, which even root
// cannot remove as a file): the empty value is used, and the user hears that it comes back.
TEST_F(AppModelTest, AFileThatStaysIsReported) {
  auto model = make();
  stdfs::create_directories(model->learning().memoryPath() / "inside");
  model->forgetMemory();
  EXPECT_EQ(model->memory(), KeywordMemory{});
  EXPECT_EQ(model->lastError(),
            "Tavimond could not delete memory.json. The learned keywords come back at the next start.");
  stdfs::create_directories(model->learning().demandPath() / "inside");
  model->forgetDemand();
  EXPECT_EQ(model->lastError(),
            "Tavimond could not delete demand.json. The buyer searches come back at the next start.");
}

}  // namespace
}  // namespace tavimond::app
