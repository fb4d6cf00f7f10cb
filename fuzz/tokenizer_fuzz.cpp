// libFuzzer target: tokenizer.json of a model folder, read and, when it loads, used to encode and
// decode a text. Any input ends in a tokenizer or a TokenizerError.

#include <cstdint>
#include <cstdlib>

#include "fuzz_folder.hpp"
#include "vlm/tokenizer/tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavimond::fuzz::writeInput("tokenizer.json", data, size);
  try {
    const auto tokenizer = tavimond::vlm::Tokenizer::load(tavimond::fuzz::folder());
    const auto ids =
        tokenizer.encode("A red boat, <|im_start|> on a lake \xC3\xA9\xF0\x9F\x98\x80 at 12:30\n");
    (void)tokenizer.decode(ids);
  } catch (const tavimond::vlm::TokenizerError&) {
  }
  return 0;
}
