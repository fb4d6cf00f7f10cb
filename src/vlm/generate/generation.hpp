#pragma once

// One streamed answer. The generation runs on a thread of its own: prefill of the prompt in steps, then
// one sampled token at a time, until a stop token, the maximum number of tokens, or cancel(). The
// consumer takes the text chunks in order with next(); their concatenation is the answer. cancel() may
// come from any thread; synchronize() returns once nothing of the generation runs any more.

#include "vlm/generate/sampler.hpp"
#include "vlm/model/text_decoder.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavimond::vlm {

struct GenerationSettings {
  SamplingSettings sampling;
  std::int64_t maxTokens = 700;
  std::int64_t prefillStep = kDefaultPrefillStep;
  std::vector<TokenId> stopTokens;  // see stopTokenIds()

  bool operator==(const GenerationSettings&) const = default;
};

// The image features of a prompt, owned, so that they live as long as the generation that reads them.
struct ImageFeatureRows {
  std::vector<float> embeddings;              // [rows][hidden]
  std::vector<std::vector<float>> deepstack;  // each [rows][hidden]
  std::int64_t rows = 0;

  ImageFeatures view() const;
};

struct GenerationPrompt {
  std::vector<TokenId> tokens;  // with every image token expanded to its rows
  PromptPositions positions;    // see promptPositions()
  ImageFeatureRows images;
};

// Turns generated ids into text as they come (the tokenizer's streaming decoder behind it).
class TokenTextDecoder {
 public:
  virtual ~TokenTextDecoder() = default;
  virtual std::string push(TokenId token) = 0;  // the text this token completes, maybe empty
  virtual std::string finish() = 0;             // what was held back at the end
};

struct GenerationChunk {
  std::string text;
  std::vector<TokenId> tokens;  // the ids behind the text (none for the final flush)
};

enum class GenerationEnd {
  stopToken,  // the model ended its answer (the stop token is not part of it)
  maxTokens,
  cancelled,
};

class Generation {
 public:
  // Starts at once. The model, and the thread pool in `context`, must outlive the generation.
  // Throws std::invalid_argument for bad settings or a prompt whose parts do not agree.
  Generation(const TextModel& model, const KernelContext& context, GenerationPrompt prompt,
             GenerationSettings settings, std::unique_ptr<TokenTextDecoder> text);
  // Cancels and waits.
  ~Generation();
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  // The next chunk, waiting for it; none once the answer is complete, the maximum is reached or the
  // generation was cancelled. A failure of the generation is rethrown here after the chunks before it.
  std::optional<GenerationChunk> next();
  // Asks the generation to stop at the next step. Returns at once; safe from any thread.
  void cancel();
  // Waits until the generation's thread has finished. Safe from any thread, any number of times.
  void synchronize();
  // How the generation ended; none while it runs.
  std::optional<GenerationEnd> end() const;

 private:
  void run();
  void emit(GenerationChunk chunk);
  bool cancelled() const;

  const TextModel* model_;
  KernelContext context_;
  GenerationPrompt prompt_;
  GenerationSettings settings_;
  std::unique_ptr<TokenTextDecoder> text_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<GenerationChunk> chunks_;
  bool cancelled_ = false;
  bool finished_ = false;
  std::optional<GenerationEnd> end_;
  std::exception_ptr error_;

  std::mutex joinMutex_;
  std::thread worker_;
};

}  // namespace tavimond::vlm
