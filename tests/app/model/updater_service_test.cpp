/*
 * Drives the update service against a fake framework that writes every request into a log owned by
 * the test. The service takes the fake by unique pointer and starts it in its constructor, so
 * anything that shapes the start, such as a token or a failing start, has to be set up first.
 * Afterwards the log shows what reached the framework, and its stored callbacks let the test act
 * as the framework. Settings go to a file in a temporary folder, and a recording system log holds
 * the error lines.
 */
#include "app/model/updater_service.hpp"

#include "core/base/error.hpp"
#include "core/settings/beta_updates.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavimond::app {
namespace {

// Records what the service asks of the framework.
class FakeBackend final : public UpdateBackend {
 public:
  // It lives outside the fake because the service takes ownership of the fake, and the test still
  // has to read the log then. It must therefore outlive the service.
  struct Log {
    std::vector<std::map<std::string, std::string>> headers;
    Channels channels;
    int starts = 0;
    int checks = 0;
    int resets = 0;
    bool automatic = true;
    std::function<void(bool)> canCheck;
    bool failStart = false;
  };
  explicit FakeBackend(Log& log) : log_(log) {}

  // Appending each call keeps "never called" apart from "called with an empty map", which the
  // token cases rely on.
  void setHttpHeaders(std::map<std::string, std::string> headers) override {
    log_.headers.push_back(headers);
  }
  void setAllowedChannels(Channels channels) override { log_.channels = std::move(channels); }
  void start() override {
    ++log_.starts;
    if (log_.failStart) throw Error(ErrorKind::invalidInput, "the feed address is not valid");
  }
  // The observer hears true at once, so a configured service can check right after construction;
  // keeping it lets a test report a change later.
  void observeCanCheck(std::function<void(bool)> observer) override {
    log_.canCheck = std::move(observer);
    log_.canCheck(true);
  }
  void checkForUpdates() override { ++log_.checks; }
  bool automaticallyChecks() const override { return log_.automatic; }
  void setAutomaticallyChecks(bool value) override { log_.automatic = value; }
  void resetUpdateCycle() override { ++log_.resets; }

 private:
  Log& log_;
};

class RecordingLog final : public SysLog {
 public:
  std::vector<std::string> lines;
  void error(std::string_view line) override { lines.emplace_back(line); }
};

class UpdaterServiceTest : public ::testing::Test {
 protected:
  SettingsStore settings() const { return SettingsStore(dir / "settings.json"); }

  testing::TempDir dir;
  RecordingLog sysLog;
  FakeBackend::Log backend;
};

TEST_F(UpdaterServiceTest, WithoutAFeedNothingOfTheFrameworkIsTouchedButTheBetaChoiceIsStored) {
  UpdaterService service(settings(), sysLog, nullptr, "token");
  EXPECT_FALSE(service.isConfigured());
  EXPECT_FALSE(service.canCheckForUpdates());
  service.checkForUpdates();
  service.setAutomaticallyChecksForUpdates(true);
  EXPECT_FALSE(service.automaticallyChecksForUpdates());
  EXPECT_FALSE(service.getsBetaUpdates());
  service.setGetsBetaUpdates(true);
  EXPECT_TRUE(service.getsBetaUpdates());
  EXPECT_EQ(settings().boolean(BetaUpdates::settingsKey), true);
  EXPECT_TRUE(sysLog.lines.empty());
}

TEST_F(UpdaterServiceTest, TheChannelHeaderGoesOnlyWithANonEmptyToken) {
  struct Case {
    std::optional<std::string> token;
    std::vector<std::map<std::string, std::string>> headers;
  };
  const std::vector<Case> cases{
      {std::nullopt, {}},
      {"", {}},
      {"t0k3n", {{{"X-Tavimond-Channel", "t0k3n"}}}},
  };
  for (const auto& c : cases) {
    FakeBackend::Log log;
    UpdaterService service(settings(), sysLog, std::make_unique<FakeBackend>(log), c.token);
    EXPECT_TRUE(service.isConfigured());
    EXPECT_EQ(log.headers, c.headers);
    EXPECT_EQ(log.starts, 1);
  }
}

TEST_F(UpdaterServiceTest, ConfiguredServiceFollowsTheFrameworkAndTheBetaChoice) {
  UpdaterService service(settings(), sysLog, std::make_unique<FakeBackend>(backend));
  std::vector<UpdaterService::Field> heard;
  service.observe([&](UpdaterService::Field field) { heard.push_back(field); });
  EXPECT_TRUE(service.canCheckForUpdates());
  backend.canCheck(false);
  EXPECT_FALSE(service.canCheckForUpdates());

  service.checkForUpdates();
  EXPECT_EQ(backend.checks, 1);
  service.setAutomaticallyChecksForUpdates(false);
  EXPECT_FALSE(backend.automatic);
  EXPECT_FALSE(service.automaticallyChecksForUpdates());

  // The channels are a function, so the test calls it again after each choice: an empty set, then
  // "beta", then empty again.
  ASSERT_TRUE(backend.channels);
  EXPECT_TRUE(backend.channels().empty());
  service.setGetsBetaUpdates(true);
  EXPECT_EQ(backend.channels(), std::set<std::string>{"beta"});
  service.setGetsBetaUpdates(false);
  EXPECT_TRUE(backend.channels().empty());
  EXPECT_EQ(backend.resets, 2);
  using F = UpdaterService::Field;
  // One entry comes from canCheck(false), one from the automatic setting and two from the beta
  // choice. The first canCheck(true) came during construction, before anyone listened, and
  // checkForUpdates reports no field.
  EXPECT_EQ(heard, (std::vector<F>{F::canCheckForUpdates, F::automaticallyChecksForUpdates,
                                   F::getsBetaUpdates, F::getsBetaUpdates}));
}

TEST_F(UpdaterServiceTest, AnUpdaterThatFailsToStartIsLoggedAndKept) {
  backend.failStart = true;
  UpdaterService service(settings(), sysLog, std::make_unique<FakeBackend>(backend));
  EXPECT_TRUE(service.isConfigured());
  EXPECT_EQ(sysLog.lines,
            std::vector<std::string>{"Tavimond updater failed to start: the feed address is not valid"});
  // The failed start does not drop the backend, so a later check still reaches it.
  service.checkForUpdates();
  EXPECT_EQ(backend.checks, 1);
}

}  // namespace
}  // namespace tavimond::app
