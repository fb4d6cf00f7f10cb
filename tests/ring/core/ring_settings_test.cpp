/*
 * Checks how RingSettings reads, signals and saves its two values through a JSON file in a
 * temporary directory. Tests write the file with store() before building the settings, or change
 * the settings and read the file back with stored(), so what is compared is the file itself and
 * not a value kept in memory.
 */
#include "ring/core/ring_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/json/json_writer.hpp"
#include "support/temp_dir.hpp"

namespace velnora {
namespace {

using Modifier = RingSettings::Modifier;

class RingSettingsTest : public ::testing::Test {
 protected:
  // The directory comes before the path because the path is built from it.
  tavimond::testing::TempDir dir;
  std::filesystem::path file = dir.path() / "settings.json";

  tavimond::json::Value stored() const {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return tavimond::json::parse(text.str());
  }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the next line builds the settings.
  void store(const std::string& json) { std::ofstream(file) << json; }
};

// Reading falls back to the defaults without creating the file, so an untouched setup leaves
// nothing behind.
TEST_F(RingSettingsTest, DefaultsWithoutWriting) {
  const RingSettings settings(tavimond::SettingsStore(file), "velnora");
  EXPECT_TRUE(settings.isEnabled());
  EXPECT_EQ(settings.modifier(), Modifier::option);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RingSettingsTest, StoredValuesOnlyWhenOfTheRightKind) {
  // Each value is judged by itself, and one of the wrong kind gives its default instead of being
  // converted: 0 and "no" don't switch the ring off. An unknown modifier name becomes option, and
  // a file that is not a JSON object counts as empty.
  const struct {
    const char* json;
    bool enabled;
    Modifier modifier;
  } cases[] = {
      {R"({"velnora.enabled": false, "velnora.modifier": "control"})", false, Modifier::control},
      {R"({"velnora.modifier": "shift"})", true, Modifier::option},  // no longer offered
      {R"({"velnora.enabled": "no", "velnora.modifier": "Shift"})", true, Modifier::option},
      {R"({"velnora.enabled": 0, "velnora.modifier": "command"})", true, Modifier::option},
      {R"({"velnora.enabled": null, "velnora.modifier": 3})", true, Modifier::option},
      {R"([1, 2])", true, Modifier::option},
      {"not json", true, Modifier::option},
  };
  for (const auto& c : cases) {
    store(c.json);
    const RingSettings settings(tavimond::SettingsStore(file), "velnora");
    EXPECT_EQ(settings.isEnabled(), c.enabled) << c.json;
    EXPECT_EQ(settings.modifier(), c.modifier) << c.json;
  }
}

// The observers run inside the setters, so what they see of the file is its state at that moment.
// "control new" means the file did not exist yet when the signal came.
TEST_F(RingSettingsTest, ObserversSeeEachChangeBeforeItIsWritten) {
  RingSettings settings(tavimond::SettingsStore(file), "velnora");
  std::vector<std::string> seen;
  QObject::connect(&settings, &RingSettings::modifierChanged, [&](Modifier m) {
    seen.push_back(std::string(RingSettings::rawValue(m)) +
                   (std::filesystem::exists(file) ? " written" : " new"));
  });
  QObject::connect(&settings, &RingSettings::enabledChanged, [&](bool on) {
    seen.push_back(std::string(on ? "on" : "off") + " " + stored().value("velnora.modifier", ""));
  });
  // The modifier goes first, so that the file exists and holds it when the enabled observer reads
  // it.
  settings.setModifier(Modifier::control);
  settings.setEnabled(false);
  settings.setEnabled(false);  // unchanged: signalled and written again
  EXPECT_EQ(seen, (std::vector<std::string>{"control new", "off control", "off control"}));
  EXPECT_EQ(stored()["velnora.modifier"], "control");
  EXPECT_EQ(stored()["velnora.enabled"], false);

  // Another prefix on the same file keeps its own keys.
  RingSettings other(tavimond::SettingsStore(file), "other");
  other.setModifier(Modifier::option);
  EXPECT_EQ(stored()["other.modifier"], "option");
  // A fresh object reads from the file, which proves that saving under the other prefix kept these
  // keys.
  EXPECT_EQ(RingSettings(tavimond::SettingsStore(file), "velnora").modifier(), Modifier::control);
}

// Only the flag of the chosen modifier has to be among those held; further flags, such as shift or
// caps lock, don't matter.
TEST_F(RingSettingsTest, HeldModifier) {
  const RingSettings settings(tavimond::SettingsStore(file), "velnora");  // option
  constexpr std::uint32_t capsLock = 0x10000;
  EXPECT_TRUE(settings.isHeld(RingSettings::optionFlag | RingSettings::shiftFlag));
  EXPECT_FALSE(settings.isHeld(RingSettings::shiftFlag));
  EXPECT_TRUE(settings.isHeld(RingSettings::optionFlag | capsLock));
  EXPECT_EQ(RingSettings::symbol(Modifier::option), QStringLiteral("\u2325"));
}

}  // namespace
}  // namespace velnora
