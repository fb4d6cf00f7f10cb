/*
 * Runs a generation as a producer and a consumer around the queue chunks_. The constructor checks
 * its input and starts the thread; run() keeps decoder, sampler and logits to itself and hands
 * chunks over through emit(), while next() takes them out. mutex_ guards the queue, the flags,
 * end_ and error_, and each change to them that a waiting next() must see is followed by a
 * notification on changed_.
 */
#include "vlm/generate/generation.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavimond::vlm {

// Copies no feature data: the pointers stay valid only while the vectors here are neither resized
// nor destroyed.
ImageFeatures ImageFeatureRows::view() const {
  ImageFeatures features;
  features.embeddings = embeddings.data();
  features.rows = rows;
  for (const auto& layer : deepstack) features.deepstack.push_back(layer.data());
  return features;
}

Generation::Generation(const TextModel& model, const KernelContext& context, GenerationPrompt prompt,
                       GenerationSettings settings, std::unique_ptr<TokenTextDecoder> text)
    : model_(&model),
      context_(context),
      prompt_(std::move(prompt)),
      settings_(std::move(settings)),
      text_(std::move(text)) {
  settings_.sampling.validate();
  if (settings_.maxTokens < 0) throw std::invalid_argument("generation: negative maximum number of tokens");
  if (settings_.prefillStep <= 0)
    throw std::invalid_argument("generation: the prefill step must be positive");
  if (prompt_.tokens.empty()) throw std::invalid_argument("generation: empty prompt");
  if (prompt_.positions.positions.size() != prompt_.tokens.size())
    throw std::invalid_argument("generation: one position per prompt token needed");
  const auto hidden = static_cast<std::size_t>(model.text().hidden);
  // A negative row count becomes 0 before the unsigned conversion, which would otherwise wrap to a
  // huge size.
  const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(prompt_.images.rows, 0));
  bool imagesFit = prompt_.images.embeddings.size() == rows * hidden;
  for (const auto& layer : prompt_.images.deepstack) imagesFit = imagesFit && layer.size() == rows * hidden;
  if (!imagesFit) throw std::invalid_argument("generation: image features do not match their row count");
  const auto imageTokens =
      std::count(prompt_.tokens.begin(), prompt_.tokens.end(), model.config().imageTokenId);
  if (imageTokens != 0 && imageTokens != prompt_.images.rows)
    throw std::invalid_argument("generation: the prompt's image tokens do not match the image feature rows");
  // Starts last, because a throw from a check above with the thread already running would destroy
  // a joinable std::thread and terminate the process.
  worker_ = std::thread([this] { run(); });
}

// The cancel comes first so that the join need not wait for the whole answer, and the join must
// end before the members run() uses are destroyed.
Generation::~Generation() {
  cancel();
  synchronize();
}

void Generation::run() {
  std::optional<GenerationEnd> end;
  try {
    const auto promptLength = static_cast<std::int64_t>(prompt_.tokens.size());
    Sampler sampler(settings_.sampling);
    sampler.seedWindow(prompt_.tokens);
    TextDecoder decoder(*model_, context_);
    decoder.reserve(promptLength + settings_.maxTokens);
    std::vector<float> logits(static_cast<std::size_t>(decoder.vocab()));
    const ImageFeatures images = prompt_.images.view();
    const DecoderInput input{prompt_.tokens, prompt_.positions.positions,
                             images.rows > 0 ? &images : nullptr};

    // With a maximum of 0 even the prefill is skipped, and the loop below does not run because end
    // is already set.
    if (settings_.maxTokens == 0) {
      end = GenerationEnd::maxTokens;
    } else if (!prefill(decoder, input, settings_.prefillStep, logits.data(),
                        [this] { return cancelled(); })) {
      end = GenerationEnd::cancelled;
    }
    for (std::int64_t generated = 0; !end;) {
      if (cancelled()) {
        end = GenerationEnd::cancelled;
        break;
      }
      const TokenId token = sampler.sample(logits);
      ++generated;
      if (std::find(settings_.stopTokens.begin(), settings_.stopTokens.end(), token) !=
          settings_.stopTokens.end()) {
        end = GenerationEnd::stopToken;
        break;
      }
      // The chunk goes out even when its text is empty, so the consumer still receives the id.
      emit({text_ ? text_->push(token) : std::string(), {token}});
      // Checked before the decoder step, whose logits nobody would sample any more.
      if (generated == settings_.maxTokens) {
        end = GenerationEnd::maxTokens;
        break;
      }
      // Positions count from 0: after a prompt of 10 tokens, the first generated token gets
      // next(10 + 1 - 1) = next(10).
      decoder.step(token, prompt_.positions.next(promptLength + generated - 1), logits.data());
    }
    if (end != GenerationEnd::cancelled && text_) {
      std::string rest = text_->finish();
      if (!rest.empty()) emit({std::move(rest), {}});
    }
  } catch (...) {
    // This lock is released at the end of the handler; the one below takes the same non-recursive
    // mutex again.
    std::lock_guard lock(mutex_);
    error_ = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
  end_ = error_ ? std::nullopt : end;
  changed_.notify_all();
}

void Generation::emit(GenerationChunk chunk) {
  std::lock_guard lock(mutex_);
  chunks_.push_back(std::move(chunk));
  changed_.notify_all();
}

bool Generation::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// The order of the tests matters: a cancel drops chunks still queued, while an error waits until
// the queue is empty. error_ is not cleared, so further calls throw it again.
std::optional<GenerationChunk> Generation::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return cancelled_ || finished_ || !chunks_.empty(); });
  if (cancelled_) return std::nullopt;
  if (!chunks_.empty()) {
    GenerationChunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
  }
  if (error_) std::rethrow_exception(error_);
  return std::nullopt;
}

void Generation::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

// Has its own mutex because the worker needs mutex_ to finish, so joining under that one would
// deadlock. A second caller waits here, then finds the thread no longer joinable.
void Generation::synchronize() {
  std::lock_guard lock(joinMutex_);
  if (worker_.joinable()) worker_.join();
}

// Also stays empty after a failure, which next() reports instead.
std::optional<GenerationEnd> Generation::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

}  // namespace tavimond::vlm
