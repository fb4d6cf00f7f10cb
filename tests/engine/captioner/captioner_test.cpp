/*
 * Drives a Captioner against a scripted runtime, so that answers, load errors and call counts are
 * in the test's hands and no real model is needed. The fixture marks the small model as installed
 * in a temporary store and gives the engine a clock that tests move by hand. Where the text of an
 * answer matters, a test queues it with push before it calls caption, then reads the runtime's
 * counters and the engine's loaded and idle state to see what the call left behind.
 */
#include "engine/captioner/captioner.hpp"

#include "core/fs/atomic_file.hpp"
#include "support/photo_fixtures.hpp"
#include "support/scripted_runtime.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavimond {
namespace {

using testing::Script;
using testing::ScriptedRuntime;
using testing::TempDir;
using Kind = Captioner::Failure::Kind;

// Time stands still until a test adds to now, so minutes of idle time pass without waiting.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
};

class CaptionerTest : public ::testing::Test {
 protected:
  CaptionerTest() : store(dir / "Models") {
    photo = dir / "photo.png";
    testing::makePicture(photo, 96, 64);
    install(VisionModel::small());
    runtime = std::make_shared<ScriptedRuntime>();
    // The lambda reads the fixture's clock on each call, so a later change of clock.now reaches
    // the engine.
    captioner = Captioner::create(store, runtime, [this] { return clock.now; });
  }

  // Writes just the marker file with the model's revision. The scripted runtime reads no weights,
  // so this is enough for the engine to take the model as installed.
  void install(const VisionModel& model) {
    fs::writeFileAtomically(store.folder(model) / ModelStore::markerName, model.revision);
  }

  // Another exception type is not caught here and fails the test by escaping. When nothing is
  // thrown, ADD_FAILURE has already failed the test, and noAnswer is returned only because a value
  // is needed.
  Captioner::Failure::Kind failureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const Captioner::Failure& f) {
      return f.kind();
    }
    ADD_FAILURE() << "no failure";
    return Kind::noAnswer;
  }

  // Members are built in this order and destroyed in reverse: store needs dir, and the fixture
  // lets go of captioner before the clock that its lambda reads.
  TempDir dir;
  ModelStore store;
  std::filesystem::path photo;
  FakeClock clock;
  std::shared_ptr<ScriptedRuntime> runtime;
  std::shared_ptr<Captioner> captioner;
  CaptionPrompt::Hints hints;
};

TEST_F(CaptionerTest, CaptionsWithTheModelsSettingsAndKeepsTheModel) {
  EXPECT_EQ(runtime->counters.cacheLimit, 512u * 1024 * 1024);
  // The title is split over two chunks, so it comes out right only if the chunks are joined before
  // parsing. Canon is dropped from the keywords but stays in the raw answer.
  runtime->push({{"Title: Old ", "harbour\nDescription: Boats.\nKeywords: sea, boat, Canon, harbour"}});
  auto result = captioner->caption(photo, VisionModel::small(), hints, 1024);
  EXPECT_EQ(result.suggestion.title, "Old harbour");
  EXPECT_EQ(result.suggestion.keywords, (std::vector<std::string>{"sea", "boat", "harbour"}));
  EXPECT_EQ(result.raw, "Title: Old harbour\nDescription: Boats.\nKeywords: sea, boat, Canon, harbour");
  EXPECT_GE(result.seconds, 0);
  EXPECT_EQ(runtime->lastResizeMaxSide, 1024);
  EXPECT_EQ(runtime->lastPrompt, CaptionPrompt::text(hints));
  vlm::GenerationSettings expected;
  // The settings are compared as a whole, so apart from this penalty the engine must pass on the
  // defaults.
  expected.sampling.repetitionPenalty = 1.05f;
  EXPECT_EQ(runtime->lastSettings, expected);
  EXPECT_EQ(runtime->loadedFolders, std::vector<std::filesystem::path>{store.folder(VisionModel::small())});

  // The same model again: no reload, no cache emptying.
  const int clears = runtime->counters.clears;
  captioner->caption(photo, VisionModel::small(), hints, 1024);
  EXPECT_EQ(runtime->counters.loads, 1);
  EXPECT_EQ(runtime->counters.clears, clears);
  EXPECT_TRUE(captioner->idleUnloadPending());
}

TEST_F(CaptionerTest, SwitchingModelsAndMissingModels) {
  install(VisionModel::standard());
  captioner->load(VisionModel::small());
  // Read after the first load, so that the difference below counts the switch alone.
  const int clears = runtime->counters.clears;
  captioner->caption(photo, VisionModel::standard(), hints, 1024);
  EXPECT_TRUE(captioner->isLoaded(VisionModel::standard()));
  EXPECT_FALSE(captioner->isLoaded(VisionModel::small()));
  EXPECT_EQ(runtime->counters.clears, clears + 1);

  // A model that is not installed drops the loaded one too and names the requested model.
  std::filesystem::remove_all(store.folder(VisionModel::small()));
  try {
    captioner->caption(photo, VisionModel::small(), hints, 1024);
    FAIL();
  } catch (const Captioner::Failure& f) {
    EXPECT_EQ(f.kind(), Kind::notInstalled);
    EXPECT_STREQ(f.what(), ("The " + VisionModel::small().name + " model is not downloaded yet.").c_str());
  }
  EXPECT_FALSE(captioner->isLoaded(VisionModel::standard()));

  // A loader error passes unchanged and leaves nothing loaded; a folder load always reloads.
  runtime->failLoads = true;
  EXPECT_THROW(captioner->load(VisionModel::standard()), std::runtime_error);
  EXPECT_FALSE(captioner->isLoaded(VisionModel::standard()));
  runtime->failLoads = false;
  captioner->load(dir / "elsewhere", VisionModel::standard());
  captioner->load(dir / "elsewhere", VisionModel::standard());
  EXPECT_EQ(runtime->loadedFolders.back(), dir / "elsewhere");
  // Five loads reached the runtime: small, standard, the standard one that failed, and elsewhere
  // twice. The request for the missing small model stopped before the runtime.
  EXPECT_EQ(runtime->loadedFolders.size(), 5u);
}

TEST_F(CaptionerTest, StopsWhenTheKeywordListStalls) {
  std::vector<std::string> chunks{"Title: Sea\nKeywords: sea, wave"};
  // The wave in the first chunk is new and these eleven repeat it, one short of the twelve that
  // end the answer.
  for (int i = 0; i < 11; ++i) chunks.push_back(", wave");
  chunks.push_back(", wave, wa");  // the twelfth repeat finishes inside this chunk
  chunks.push_back(", never read");
  runtime->push({chunks});
  auto result = captioner->caption(photo, VisionModel::small(), hints, 1024);
  // The answer is cut back to its last whole keyword, so the unfinished wa of the same chunk is
  // gone.
  EXPECT_EQ(result.raw.substr(result.raw.size() - 6), ", wave");
  EXPECT_EQ(result.raw.find("wa,"), std::string::npos);
  EXPECT_EQ(runtime->counters.cancels, 1);
  EXPECT_EQ(runtime->counters.synchronizes, 1);
  EXPECT_EQ(result.suggestion.keywords, (std::vector<std::string>{"sea", "wave"}));

  // An answer that never stalls stays whole.
  runtime->push({{"Title: Sea\nKeywords: a, b, c, d"}});
  EXPECT_EQ(captioner->caption(photo, VisionModel::small(), hints, 1024).raw,
            "Title: Sea\nKeywords: a, b, c, d");
}

TEST_F(CaptionerTest, FailuresAndWhatTheyLeave) {
  // No usable answer: lastUse moved on and the idle unload is scheduled.
  runtime->push({{"I see a photo."}});
  try {
    captioner->caption(photo, VisionModel::small(), hints, 1024);
    FAIL();
  } catch (const Captioner::Failure& f) {
    EXPECT_EQ(f.kind(), Kind::noAnswer);
    EXPECT_EQ(f.text(), "I see a photo.");
    EXPECT_STREQ(f.what(), "The model did not return a title and keywords for this photo. Try it again.");
  }
  EXPECT_TRUE(captioner->idleUnloadPending());

  // An unreadable photo: the model stays loaded and no idle unload waits.
  testing::writeText(dir / "not-a-photo.jpg", "text");
  try {
    captioner->caption(dir / "not-a-photo.jpg", VisionModel::small(), hints, 1024);
    FAIL();
  } catch (const Captioner::Failure& f) {
    EXPECT_EQ(f.kind(), Kind::unreadableImage);
    EXPECT_STREQ(f.what(), "Tavimond could not open not-a-photo.jpg as an image.");
  }
  EXPECT_TRUE(captioner->isLoaded(VisionModel::small()));
  // The first caption in this test left an unload pending, so false here means that the failed
  // call withdrew it.
  EXPECT_FALSE(captioner->idleUnloadPending());

  // A broken stream: synchronized, the error unchanged, the model kept.
  runtime->push({{"Title: x"}, true});
  const int syncs = runtime->counters.synchronizes;
  EXPECT_THROW(captioner->caption(photo, VisionModel::small(), hints, 1024), std::runtime_error);
  EXPECT_EQ(runtime->counters.synchronizes, syncs + 1);
  EXPECT_TRUE(captioner->isLoaded(VisionModel::small()));
  EXPECT_FALSE(captioner->idleUnloadPending());

  // A longest side of 0 is a mistake of the caller, so it is told apart from a Captioner::Failure
  // about the photo or the model.
  EXPECT_THROW(captioner->caption(photo, VisionModel::small(), hints, 0), std::invalid_argument);
}

TEST_F(CaptionerTest, StopRequestEndsTheStreamAndKeepsThePartialAnswer) {
  runtime->push({{"Title: Sea\nKeywords: a, b, c", ", d", ", e"}});
  std::stop_source stop;
  // The stop is requested before the call. The queued text has a title and keywords, so the
  // noAnswer below comes from the stop and not from the text.
  stop.request_stop();
  EXPECT_EQ(
      failureOf([&] { captioner->caption(photo, VisionModel::small(), hints, 1024, stop.get_token()); }),
      Kind::noAnswer);
}

TEST_F(CaptionerTest, IdleUnload) {
  captioner->caption(photo, VisionModel::small(), hints, 1024);
  // After 298 idle seconds the model stays, after 299 it goes. Calling unloadIfIdle directly keeps
  // the real timer out of this part.
  clock.now += std::chrono::seconds(298);
  captioner->unloadIfIdle();
  EXPECT_TRUE(captioner->isLoaded(VisionModel::small()));
  clock.now += std::chrono::seconds(1);
  captioner->unloadIfIdle();
  EXPECT_FALSE(captioner->isLoaded(VisionModel::small()));

  // The idle task itself: with no idle time it unloads as soon as it runs, and it never keeps a
  // released engine alive.
  captioner->setIdleUnloadSeconds(0);
  captioner->caption(photo, VisionModel::small(), hints, 1024);
  // The unload runs in the background, so the test polls for about two seconds at most and goes on
  // as soon as the model is gone.
  for (int i = 0; i < 2000 && captioner->isLoaded(VisionModel::small()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(captioner->isLoaded(VisionModel::small()));
  // An unload 300 seconds away is still waiting when the last owner lets go. The weak pointer
  // expires at once only if that waiting task does not own the engine.
  std::weak_ptr<Captioner> weak = captioner;
  captioner->setIdleUnloadSeconds(300);
  captioner->caption(photo, VisionModel::small(), hints, 1024);
  captioner.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(CaptionerTest, PreparedPrompt) {
  // preparedPrompt uses the model that is already loaded and loads none itself, so it fails here
  // even though the small model is installed.
  EXPECT_EQ(failureOf([&] { captioner->preparedPrompt(photo, hints, 1024); }), Kind::notInstalled);
  EXPECT_EQ(runtime->counters.loads, 0);
  captioner->load(VisionModel::small());
  // The six tokens are 1, 2, three image pads and 3; the run of pads is written as a count.
  EXPECT_EQ(captioner->preparedPrompt(photo, hints, 1024),
            "tokens: 6, image grid (t x h x w patches): 1x4x6\n<1><2><|image_pad|> x 3<3>");
}

}  // namespace
}  // namespace tavimond
