#pragma once

// Runs the reference tokenizer and template renderer (node, with the pinned npm packages of this
// folder, which the build installs into the build folder) on a request and returns its answer.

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
  // The script runs from the install folder: node finds the pinned packages beside it before any
  // node_modules folder further up.
  const std::filesystem::path install = TAVIMOND_REFERENCE_PACKAGES;
  TempDir temp;
  writeText(temp / "request.json", request.dump());
  const std::string run = "node " + shellQuoted((install / "oracle.js").string()) + " " +
                          shellQuoted((temp / "request.json").string()) + " > " +
                          shellQuoted((temp / "answer.json").string()) + " 2> " +
                          shellQuoted((temp / "errors.txt").string());
  if (std::system(run.c_str()) != 0) {
    ADD_FAILURE() << "the reference script failed: " << readText(temp / "errors.txt");
    return nullptr;
  }
  return nlohmann::ordered_json::parse(readText(temp / "answer.json"));
}

}  // namespace tavimond::testing
