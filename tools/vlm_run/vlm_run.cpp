// vlm-run --model DIR [--image FILE --max-side N] --prompt TEXT [--steps K] [--force ID,ID,...]
//
// Prints {"input_ids", "grid_thw" (with an image), "steps": [{"top5_ids", "top5_logits"}], "tokens"}.
// Step 0 is the prefill; each later step feeds the previous step's choice, or with --force the next
// given id (teacher forcing). "tokens" holds each step's choice.

#include "core/image/thumbnail.hpp"
#include "vlm/pipeline/vision_language_model.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <string>

namespace {

using namespace tavimond::vlm;

struct Options {
  std::string model, image, prompt;
  std::int64_t maxSide = 1024;
  // Negative means not given. No argument can produce it, since number() rejects negative values,
  // so parse() can replace it with a default afterwards.
  std::int64_t steps = -1;
  std::vector<TokenId> forced;
};

// Exits with 2, while a failure during the run exits with 1. Being noreturn, it lets number() end
// without returning a value.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "vlm-run: " << problem << "\n"
            << "usage: vlm-run --model DIR [--image FILE --max-side N] --prompt TEXT [--steps K] [--force "
               "ID,ID,...]\n";
  std::exit(2);
}

// Accepts a whole non-negative integer only: "12px" fails because stoll stops before the end,
// while empty or overflowing text makes it throw. All of these end in usage().
std::int64_t number(const std::string& text, const char* what) {
  try {
    std::size_t used = 0;
    const auto value = std::stoll(text, &used);
    if (used == text.size() && value >= 0) return value;
  } catch (const std::exception&) {
  }
  usage(std::string(what) + " is not a number: " + text);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Each option takes a value, so a flag in last place is rejected before its name is looked at.
    if (i + 1 >= argc) usage(flag + " needs a value");
    const std::string value = argv[++i];
    if (flag == "--model")
      o.model = value;
    else if (flag == "--image")
      o.image = value;
    else if (flag == "--prompt")
      o.prompt = value;
    else if (flag == "--max-side")
      o.maxSide = number(value, "--max-side");
    else if (flag == "--steps")
      o.steps = number(value, "--steps");
    else if (flag == "--force") {
      std::size_t start = 0;
      // For "5,17" start goes 0, 2, 5 and the loop ends past size 4. Using <= lets an empty last
      // item through to number(), so "5," is refused instead of being read as one id.
      while (start <= value.size()) {
        const auto comma = std::min(value.find(',', start), value.size());
        o.forced.push_back(static_cast<TokenId>(number(value.substr(start, comma - start), "--force")));
        start = comma + 1;
      }
    } else
      usage("unknown option " + flag);
  }
  if (o.model.empty()) usage("--model is missing");
  // Three forced ids give four steps: the prefill and one step per id.
  if (o.steps < 0) o.steps = o.forced.empty() ? 10 : static_cast<std::int64_t>(o.forced.size()) + 1;
  if (o.steps < 1) usage("--steps must be at least 1");
  return o;
}

// Sorts indices instead of logits, so each id stays tied to its score. Equal logits put the
// smaller id first, which keeps the output repeatable: {1, 3, 3} gives ids 1, 2, 0. Fewer than
// five logits give shorter lists.
nlohmann::json topFive(const std::vector<float>& logits) {
  std::vector<std::int64_t> ids(logits.size());
  std::iota(ids.begin(), ids.end(), 0);
  const auto count = std::min<std::size_t>(5, ids.size());
  std::partial_sort(
      ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count), ids.end(), [&](auto a, auto b) {
        return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(b)] ||
               (logits[static_cast<std::size_t>(a)] == logits[static_cast<std::size_t>(b)] && a < b);
      });
  nlohmann::json step{{"top5_ids", nlohmann::json::array()}, {"top5_logits", nlohmann::json::array()}};
  for (std::size_t i = 0; i < count; ++i) {
    step["top5_ids"].push_back(ids[i]);
    step["top5_logits"].push_back(logits[static_cast<std::size_t>(ids[i])]);
  }
  return step;
}

int run(const Options& o) {
  // Declared before the context and the decoder that use it, so it is destroyed after them.
  ThreadPool threads;
  KernelContext context;
  context.threads = &threads;
  const auto model = VisionLanguageModel::load(o.model);

  std::optional<RgbImage> image;
  if (!o.image.empty()) {
    // The full picture, upright; the preprocessor fits it inside the maximum side.
    auto bitmap = tavimond::image::thumbnail(o.image, 1 << 14);
    if (!bitmap) throw std::runtime_error(o.image + ": cannot decode the picture");
    image = RgbImage{bitmap->width, bitmap->height, std::move(bitmap->rgb)};
  }
  const auto input = model->prepare(context, o.prompt, image ? &*image : nullptr, o.maxSide);

  nlohmann::json out;
  out["input_ids"] = input.prompt.tokens;
  if (input.grid) out["grid_thw"] = {input.grid->t, input.grid->h, input.grid->w};
  TextDecoder decoder(model->text(), context);
  // One row of vocabulary size, overwritten by each decoder call; topFive() must read it before
  // the next step.
  std::vector<float> logits(static_cast<std::size_t>(decoder.vocab()));
  const ImageFeatures features = input.prompt.images.view();
  decoder.forward(input.prompt.tokens, input.prompt.positions.positions,
                  features.rows > 0 ? &features : nullptr, 0, logits.data());
  const auto length = static_cast<std::int64_t>(input.prompt.tokens.size());
  out["steps"] = nlohmann::json::array();
  out["tokens"] = nlohmann::json::array();
  for (std::int64_t k = 0; k < o.steps; ++k) {
    if (k > 0) {
      // Step 0 has already stored a token, so back() has an element here.
      const auto previous = out["tokens"].back().get<TokenId>();
      const TokenId token = o.forced.empty() ? previous : o.forced[static_cast<std::size_t>(k - 1)];
      // The fed token follows the prompt and the earlier fed tokens: after a 20-token prompt, step
      // 1 uses index 20 and step 2 index 21.
      decoder.step(token, input.prompt.positions.next(length + k - 1), logits.data());
    }
    auto step = topFive(logits);
    // Taken before step is moved from below. With forced ids this still records the model's own
    // top choice, not the id that was fed.
    out["tokens"].push_back(step["top5_ids"][0]);
    out["steps"].push_back(std::move(step));
  }
  // Printed only once all steps are done, so an exception leaves standard output empty.
  std::cout << out.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // Keeps the forced[k - 1] lookup in run() within bounds: two ids allow at most three steps.
  // Fewer steps are accepted and leave the last ids unused.
  if (!options.forced.empty() && options.steps > static_cast<std::int64_t>(options.forced.size()) + 1)
    usage("--steps needs one forced id per step after the prefill");
  try {
    return run(options);
  } catch (const std::exception& error) {
    std::cerr << "vlm-run: " << error.what() << "\n";
    return 1;
  }
}
