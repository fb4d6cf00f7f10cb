// libFuzzer target: the reader of imported buyer-search lists (bytes in any encoding, comma- or
// tab-separated) and what is computed from a list. Never fails, whatever the bytes.

#include <cstdint>
#include <string_view>

#include "core/learning/demand_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tavimond::DemandList list =
      tavimond::DemandList::parse(tavimond::DemandList::decodeFile(bytes), "list.csv");
  (void)list.wordWeights();
  (void)list.matchingSearches({"red boat", "lake", "summer holiday"}, "A red boat on a lake", 10);
  (void)tavimond::DemandList::decode(list.encoded());
  return 0;
}
