/*
 * Runs a photo through a vision model and turns the streamed answer into a suggestion. caption()
 * cancels the waiting idle unload, makes the model current, takes its own reference to it, scales
 * the photo, collects the answer, then starts a new idle wait and parses the text. The loaded
 * model, its identifier, the last use and the idle task are shared between threads under mutex_.
 * Methods lock it themselves and must be called without it, except dropLoaded() and
 * cancelIdleTask(), which take the caller's lock as an argument.
 */
#include "engine/captioner/captioner.hpp"

#include "core/base/timer_thread.hpp"

#include "core/image/properties.hpp"
#include "core/suggest/suggestion_polish.hpp"
#include "vlm/vision/image_sizes.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

namespace tavimond {
namespace {

// For noAnswer the text is the model's answer, which the message leaves out; for the other kinds
// it names the model or the photo.
std::string failureMessage(Captioner::Failure::Kind kind, const std::string& text) {
  switch (kind) {
    case Captioner::Failure::Kind::notInstalled: return "The " + text + " model is not downloaded yet.";
    case Captioner::Failure::Kind::unreadableImage:
      return "Tavimond could not open " + text + " as an image.";
    case Captioner::Failure::Kind::noAnswer:
      return "The model did not return a title and keywords for this photo. Try it again.";
    case Captioner::Failure::Kind::outOfProportion:
      return "Tavimond cannot describe " + text + ": it is too narrow or too wide for the model.";
  }
  return {};
}

// The runtime refuses a picture whose sides are too far apart; the user is told of the photo itself,
// in its own pixels as it stands upright, not of the picture made from it for the model.
Captioner::Failure proportionsFailure(const std::filesystem::path& photo, const image::Bitmap& picture) {
  // The picture's own size is the fallback when the photo's properties are missing or not
  // positive.
  std::int64_t width = picture.width;
  std::int64_t height = picture.height;
  if (const auto properties = image::readProperties(photo);
      properties && properties->pixelWidth > 0 && properties->pixelHeight > 0) {
    // Stored sides of 4000 x 300 with an upright picture taller than wide are reported as 300 x
    // 4000.
    width = properties->pixelWidth;
    height = properties->pixelHeight;
    // The properties are stored sides: turned when the picture was turned upright.
    if ((width > height) != (picture.width > picture.height)) std::swap(width, height);
  }
  return Captioner::Failure::outOfProportion(photo.filename().string(), width, height);
}

// Rejects NaN, infinities and values outside the range of int before the cast, which would be
// undefined for them. Fractions are cut off: 1024.9 gives 1024.
int validatedSide(double maxSide) {
  if (!std::isfinite(maxSide) || maxSide < 1 || maxSide > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("the largest side must be a finite number of at least 1");
  }
  return static_cast<int>(maxSide);
}

// The runtime's settings for one caption: the engine's sampling over the runtime's defaults (no
// min-p, penalties over the last 20 tokens, prefill in steps of 512, no fixed seed).
vlm::GenerationSettings generationSettings(const Captioner::Sampling& s) {
  vlm::GenerationSettings g;
  g.maxTokens = s.maxTokens;
  g.sampling.temperature = s.temperature;
  g.sampling.topP = s.topP;
  g.sampling.topK = s.topK;
  g.sampling.repetitionPenalty = s.repetitionPenalty;
  g.sampling.presencePenalty = s.presencePenalty;
  return g;
}

}  // namespace

// A pending idle unload: a detached thread that sleeps until its time or until it is cancelled, and
// that holds the engine only weakly.
Captioner::Failure::Failure(Kind kind, std::string text)
    : Error(errorKindOf(kind), failureMessage(kind, text)), kind_(kind), text_(std::move(text)) {}

// Takes a finished sentence, for messages that need more than the kind and the text, such as the
// pixel size in outOfProportion().
Captioner::Failure::Failure(Kind kind, std::string text, const std::string& sentence)
    : Error(errorKindOf(kind), sentence), kind_(kind), text_(std::move(text)) {}

Captioner::Failure Captioner::Failure::outOfProportion(const std::string& file, std::int64_t width,
                                                       std::int64_t height) {
  const std::string shape = width > height ? "too wide" : "too narrow";
  return Failure(Kind::outOfProportion, file,
                 "Tavimond cannot describe " + file + ": at " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels it is " + shape + " for the model.");
}

// Maps each kind to the program-wide error kind passed to the Error base. The last return serves
// values outside the enumeration.
ErrorKind Captioner::Failure::errorKindOf(Kind kind) {
  switch (kind) {
    case Kind::notInstalled: return ErrorKind::notFound;
    case Kind::unreadableImage: return ErrorKind::unsupported;
    case Kind::noAnswer: return ErrorKind::internal;
    case Kind::outOfProportion: return ErrorKind::unsupported;
  }
  return ErrorKind::internal;
}

// The engine must be owned by a shared_ptr, because scheduleIdleUnload() calls weak_from_this().
// The constructor is private, which rules out make_shared here.
std::shared_ptr<Captioner> Captioner::create(ModelStore store, std::shared_ptr<VisionRuntime> runtime,
                                             Clock clock, std::shared_ptr<Scheduler> scheduler) {
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  if (!scheduler) scheduler = std::make_shared<TimerThread>();
  return std::shared_ptr<Captioner>(
      new Captioner(std::move(store), std::move(runtime), std::move(clock), std::move(scheduler)));
}

// Members are initialized in the order the class declares them. lastUse_ must stay declared after
// clock_, since it calls the member; the parameter of nearly the same name has been moved from by
// then.
Captioner::Captioner(ModelStore store, std::shared_ptr<VisionRuntime> runtime, Clock clock,
                     std::shared_ptr<Scheduler> scheduler)
    : store_(std::move(store)),
      runtime_(std::move(runtime)),
      clock_(std::move(clock)),
      scheduler_(std::move(scheduler)),
      lastUse_(clock_()) {
  runtime_->setBufferCacheLimit(bufferCacheLimit);
}

Captioner::~Captioner() {
  // The scheduler may be shared and outlive the engine, so a waiting task is withdrawn. Were it to
  // run anyway, its weak pointer would no longer lock.
  if (idleTask_ != 0) scheduler_->cancel(idleTask_);
}

Captioner::Sampling Captioner::sampling() const {
  std::lock_guard lock(mutex_);
  return sampling_;
}

// Takes effect for captions that have not opened their conversation yet, since caption() copies
// the settings at that point.
void Captioner::setSampling(const Sampling& sampling) {
  std::lock_guard lock(mutex_);
  sampling_ = sampling;
}

double Captioner::idleUnloadSeconds() const {
  std::lock_guard lock(mutex_);
  return idleUnloadSeconds_;
}

void Captioner::setIdleUnloadSeconds(double seconds) {
  // The finiteness test comes first because NaN would pass the comparisons after it.
  if (!std::isfinite(seconds) || seconds < 0 || seconds * 1e9 >= 18446744073709551615.0) {
    throw std::invalid_argument("the idle time must be a finite number of seconds, not negative");
  }
  std::lock_guard lock(mutex_);
  idleUnloadSeconds_ = seconds;
}

bool Captioner::isLoaded(const VisionModel& model) const {
  std::lock_guard lock(mutex_);
  return loaded_ && loadedID_ == model.id;
}

std::shared_ptr<LoadedVisionModel> Captioner::loadedModel() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

// The lock argument shows that the caller holds mutex_. The identifier and the model are cleared
// together, so that isLoaded() and load() see a consistent pair.
std::shared_ptr<LoadedVisionModel> Captioner::dropLoaded(std::unique_lock<std::mutex>& lock) {
  (void)lock;
  loadedID_.clear();
  return std::exchange(loaded_, nullptr);
}

void Captioner::cancelIdleTask(std::unique_lock<std::mutex>& lock) {
  (void)lock;
  if (idleTask_ != 0) scheduler_->cancel(idleTask_);
  idleTask_ = 0;
}

void Captioner::load(const VisionModel& model) {
  {
    std::lock_guard lock(mutex_);
    // The lock ends with this block, because unload() and install() below take the same
    // non-recursive mutex and loading must not block other callers.
    if (loaded_ && loadedID_ == model.id) return;
  }
  // Comes before the store check, so asking for a model that is not installed also leaves the
  // engine empty.
  unload();
  if (!store_.isInstalled(model)) throw Failure(Failure::Kind::notInstalled, model.name);
  install(model, runtime_->load(store_.folder(model)));
}

void Captioner::load(const std::filesystem::path& directory, const VisionModel& model) {
  // Comes first so that the old and the new model need not be in memory together. If the runtime
  // throws, install() is not reached and nothing is loaded.
  unload();
  install(model, runtime_->load(directory));
}

void Captioner::install(const VisionModel& model, std::shared_ptr<LoadedVisionModel> fresh) {
  std::lock_guard lock(mutex_);
  loadedID_ = model.id;
  loaded_ = std::move(fresh);
}

// Empties the engine; the old model's memory goes before anything new is read.
void Captioner::unload() {
  std::unique_lock lock(mutex_);
  // The model is only taken out under the lock; its release, possibly slow, waits until after
  // unlock. A running caption holds its own reference, so the memory then stays until that caption
  // ends.
  auto previous = dropLoaded(lock);
  cancelIdleTask(lock);
  lock.unlock();
  previous.reset();
  runtime_->clearBufferCache();
}

std::optional<image::Bitmap> Captioner::downscaled(const std::filesystem::path& photo, double maxSide) {
  return image::thumbnail(photo, validatedSide(maxSide));
}

Captioner::Result Captioner::caption(const std::filesystem::path& photo, const VisionModel& model,
                                     const CaptionPrompt::Hints& hints, double maxSide,
                                     std::stop_token stop) {
  // Checked before anything changes: an invalid side leaves the loaded model and the waiting
  // unload as they were.
  const int side = validatedSide(maxSide);
  {
    std::unique_lock lock(mutex_);
    // Keeps a waiting unload from emptying the engine between loading and use.
    // scheduleIdleUnload() starts a new wait after the answer.
    cancelIdleTask(lock);
  }
  load(model);
  // This reference keeps the model alive for the whole caption. It can be null if another thread
  // unloads right after load() returns.
  std::shared_ptr<LoadedVisionModel> loaded = loadedModel();
  if (!loaded) throw Failure(Failure::Kind::notInstalled, model.name);

  std::optional<image::Bitmap> picture = downscaled(photo, side);
  if (!picture) throw Failure(Failure::Kind::unreadableImage, photo.filename().string());

  // Started after loading and scaling, so the reported seconds cover generation, parsing and
  // polishing only.
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<Conversation> conversation = loaded->openConversation(generationSettings(sampling()), side);
  std::string text;
  try {
    conversation->start(CaptionPrompt::text(hints), *picture);
    while (auto chunk = conversation->nextChunk(stop)) {
      text += *chunk;
      // The stall check runs only when a chunk brings a comma, not for each chunk.
      if (chunk->find(',') != std::string::npos && SuggestionPolish::keywordsStalled(text)) {
        // Drops the last comma and what follows: "a, b, c" becomes "a, b". A comma is certain to
        // be found, since this chunk contained one.
        text.resize(text.rfind(','));
        conversation->cancel();
        break;
      }
    }
  } catch (const vlm::ImageProportionsError&) {
    // synchronize() is called on each way out once the conversation is open: here, for other
    // errors and after a normal or stopped stream.
    conversation->synchronize();
    throw proportionsFailure(photo, *picture);
  } catch (...) {
    conversation->synchronize();
    throw;
  }
  conversation->synchronize();

  {
    std::lock_guard lock(mutex_);
    // Set before the new wait is scheduled, so that unloadIfIdle() measures from the end of this
    // answer.
    lastUse_ = clock_();
  }
  scheduleIdleUnload();

  std::optional<SuggestionPolish::Parsed> parsed = SuggestionPolish::parse(text);
  // Comes after the idle wait has been scheduled, so an unusable answer still lets the model be
  // unloaded later. The raw text travels in the failure.
  if (!parsed) throw Failure(Failure::Kind::noAnswer, text);
  Suggestion suggestion =
      SuggestionPolish::polish(parsed->title, parsed->description, parsed->keywords, true);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  return Result{std::move(suggestion), std::move(text), seconds.count()};
}

// Works with the model already loaded and does not load one. It leaves lastUse_ and the idle task
// alone, so it does not postpone an unload.
std::string Captioner::preparedPrompt(const std::filesystem::path& photo, const CaptionPrompt::Hints& hints,
                                      double maxSide) {
  const int side = validatedSide(maxSide);
  std::shared_ptr<LoadedVisionModel> loaded = loadedModel();
  if (!loaded) throw Failure(Failure::Kind::notInstalled, "model");
  std::optional<image::Bitmap> picture = downscaled(photo, side);
  if (!picture) throw Failure(Failure::Kind::unreadableImage, photo.filename().string());

  PreparedTokens input;
  try {
    input = loaded->prepare(CaptionPrompt::text(hints), *picture, side);
  } catch (const vlm::ImageProportionsError&) {
    throw proportionsFailure(photo, *picture);
  }
  std::string decoded = loaded->decode(input.tokenIds, true);

  // Thousands of image placeholders say less than their count.
  const std::string pad = "<|image_pad|>";
  std::size_t pads = 0;
  // Searching on from behind each match counts every placeholder once.
  for (auto at = decoded.find(pad); at != std::string::npos; at = decoded.find(pad, at + pad.size())) ++pads;
  if (pads > 0) {
    std::string run;
    for (std::size_t i = 0; i < pads; ++i) run += pad;
    // Matches only when all placeholders stand in one unbroken run; three in a row become
    // "<|image_pad|> x 3". If they are spread out, the text stays as it is.
    if (auto at = decoded.find(run); at != std::string::npos) {
      decoded.replace(at, run.size(), pad + " x " + std::to_string(pads));
    }
  }

  std::string grids;
  for (const auto& g : input.imageGrids) {
    if (!grids.empty()) grids += ",";
    // A grid of 1, 24 and 36 is written as "1x24x36". Several grids are separated by commas, and
    // none gives "-".
    grids += std::to_string(g[0]) + "x" + std::to_string(g[1]) + "x" + std::to_string(g[2]);
  }
  if (grids.empty()) grids = "-";
  return "tokens: " + std::to_string(input.tokenIds.size()) + ", image grid (t x h x w patches): " + grids +
         "\n" + decoded;
}

void Captioner::scheduleIdleUnload() {
  std::unique_lock lock(mutex_);
  // Replaces an earlier wait, so at most one unload is pending and each caption restarts the time.
  cancelIdleTask(lock);
  const auto wait = std::chrono::nanoseconds(static_cast<std::int64_t>(idleUnloadSeconds_ * 1e9));
  // The task holds the engine weakly: a pending unload never keeps a released engine alive. Its id
  // is only known once scheduled, so it reads it back, under the engine's lock, from a shared slot.
  auto id = std::make_shared<Scheduler::TaskId>(0);
  std::weak_ptr<Captioner> weakSelf = weak_from_this();
  // The mutex is held from before scheduling until the slot is filled. A task that starts at once
  // therefore blocks in idleTaskRan() until both ids are stored.
  idleTask_ = scheduler_->schedule(wait, [weakSelf, id] {
    if (auto self = weakSelf.lock()) self->idleTaskRan(*id);
  });
  *id = idleTask_;
}

void Captioner::idleTaskRan(const Scheduler::TaskId& id) {
  {
    std::lock_guard lock(mutex_);
    if (idleTask_ != id) return;  // replaced or cancelled meanwhile
    // Cleared before unloading, so that unload() does not try to cancel the task that is running
    // it.
    idleTask_ = 0;
  }
  unloadIfIdle();
}

void Captioner::unloadIfIdle() {
  std::unique_lock lock(mutex_);
  const std::chrono::duration<double> idle = clock_() - lastUse_;
  // The second of slack lets a timer that fires slightly early still unload: with 300 seconds,
  // 299.5 is enough. A caption that ended 10 seconds ago keeps the model loaded.
  if (idle.count() < idleUnloadSeconds_ - 1) return;
  // unload() locks the same mutex, so holding it here would deadlock.
  lock.unlock();
  unload();
}

bool Captioner::idleUnloadPending() const {
  std::lock_guard lock(mutex_);
  return idleTask_ != 0;
}

}  // namespace tavimond
