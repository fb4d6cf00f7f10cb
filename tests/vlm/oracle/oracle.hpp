#pragma once

// Runs the reference tokenizer and template renderer (node, with the pinned npm packages of this
// folder) on a request and returns its answer. The packages are installed once per build folder with
// `npm ci`; a lock keeps parallel tests from installing at the same time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/fs/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::testing {

inline std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline nlohmann::ordered_json runOracle(const nlohmann::ordered_json& request) {
  const std::filesystem::path source = std::filesystem::path(TAVIMOND_SOURCE_DIR) / "tests/vlm/oracle";
  const std::filesystem::path install = std::filesystem::path(TAVIMOND_BINARY_DIR) / "tests/vlm/oracle";
  std::filesystem::create_directories(install);
  const std::string setup = "flock " + shellQuoted((install / ".lock").string()) + " sh " +
                            shellQuoted((source / "install.sh").string()) + " " + shellQuoted(source.string()) + " " +
                            shellQuoted(install.string());
  if (std::system(setup.c_str()) != 0) {
    ADD_FAILURE() << "npm ci of the reference packages failed; see " << (install / "npm-ci.log");
    return nullptr;
  }
  TempDir temp;
  writeText(temp / "request.json", request.dump());
  const std::string run = "NODE_PATH=" + shellQuoted((install / "node_modules").string()) + " node " +
                          shellQuoted((source / "oracle.js").string()) + " " + shellQuoted((temp / "request.json").string()) +
                          " > " + shellQuoted((temp / "answer.json").string()) + " 2> " +
                          shellQuoted((temp / "errors.txt").string());
  if (std::system(run.c_str()) != 0) {
    ADD_FAILURE() << "the reference script failed: " << readText(temp / "errors.txt");
    return nullptr;
  }
  return nlohmann::ordered_json::parse(readText(temp / "answer.json"));
}

}  // namespace tavimond::testing
