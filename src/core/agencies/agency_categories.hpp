#pragma once

// The category schemes of the two agencies whose CSV files carry categories. Both tables are built
// once, on first use; that first use is safe from any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace tavimond {

struct DreamstimeCategory {
  std::int64_t id;   // written into the CSV
  std::string name;  // shown to the user, "<heading>: <name>"

  friend bool operator==(const DreamstimeCategory&, const DreamstimeCategory&) = default;
};

// The 26 category names Shutterstock's CSV accepts, in the order offered to the user.
const std::vector<std::string>& shutterstockCategories();
// The 84 categories of Dreamstime's CSV, grouped by heading, in the order offered (not by id).
const std::vector<DreamstimeCategory>& dreamstimeCategories();

}  // namespace tavimond
