/*
 * Checks the matrix products for 4-bit, bf16 and float weights, where y[i][j] sums x[i][k] ·
 * w[j][k] over k. A test makes weights and activations from a seeded Rng and runs a kernel under
 * each Runner. The result is either compared with a double-precision reference, within a bound
 * that depends on the instruction set, or must equal bit-for-bit arithmetic done through another
 * call. Buffers with padding hold a sentinel there, so stray reads and writes show up. The Rng is
 * shared by the fixtures of a test, so their order of construction decides the data.
 */
#include "vlm/kernels/matmul.hpp"

#include "vlm/runtime/scratch_pool.hpp"
#include "vlm/runtime/thread_pool.hpp"
#include "vlm/weights/bf16.hpp"
#include "vlm/weights/dequantize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>

namespace tavimond::vlm {
namespace {

// A whole number that float holds exactly, so an untouched cell can be tested with ==. It is far
// larger than ordinary activations, so reading it by mistake spoils a sum visibly.
constexpr float kSentinel = 12345.0f;

// Activation and weight values: ordinary random numbers, or a mix of magnitudes and signs that punishes
// sloppy accumulation and packing.
enum class Values { Random, Adversarial };

// Every draw advances the one engine, so adding or reordering a draw changes all the data that
// follows it in the test.
struct Rng {
  std::mt19937 engine;
  explicit Rng(unsigned seed) : engine(seed) {}
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine); }
  std::uint32_t word() { return static_cast<std::uint32_t>(engine()); }
  // Adversarial rows mix magnitudes inside a group, scale groups over five decades, and leave some groups
  // all zero. Some rows are so tiny that their int8 steps are subnormal, others put every value but the
  // largest 0.9 int8 steps above zero, where truncating instead of rounding shows.
  float activation(Values values, std::int64_t i, std::int64_t k) {
    if (values == Values::Random) return uniform(-1.0f, 1.0f);
    const std::int64_t group = k / 64;
    // The zero groups shift with the row: groups 2, 6, 10 in row 0 and 1, 5, 9 in row 1. The
    // largest value of such a group is 0, so a kernel must not divide by it when it picks a step.
    if ((i + group) % 4 == 2) return 0.0f;
    // 1e-39 lies below the smallest normal float, about 1.2e-38. The other rows run through 0.01,
    // 0.1, 1, 10 and 100 from group to group.
    const float range = i % 7 == 3 ? 1e-39f : std::pow(10.0f, static_cast<float>(group % 5 - 2));
    // The largest value, 127 · range, makes the int8 step equal to range. Then 0.9 rounds to 1, an
    // error of 0.1 steps, but truncates to 0, an error of 0.9 steps that adds up over 63 values.
    if (i % 7 == 5) return range * (k % 64 == 0 ? 127.0f : 0.9f);
    switch (k % 5) {
      case 0: return range * uniform(-300.0f, 300.0f);
      case 1: return range * 1e-4f;
      case 2: return 0.0f;
      default: return range * uniform(-1.0f, 1.0f);
    }
  }
};

// Weight rows as the reference sees them: the float values, and for 4-bit weights the magnitudes of
// their parts, |scale|·q + |bias|.
struct WeightRows {
  std::function<void(std::int64_t, float*)> values;
  // Left empty for bf16 and float weights; expectProduct() calls it only when the bound asks for
  // parts.
  std::function<void(std::int64_t, float*)> partMagnitudes;
};

// Owns random 4-bit weights and the view that kernels read. The view and the functions from rows()
// point into this object, so it must outlive them, and a copy would still refer to the original's
// arrays.
struct QuantizedFixture {
  std::vector<std::uint32_t> packed;
  std::vector<std::uint16_t> scales, biases;
  QuantizedMatrix view;

  QuantizedFixture(std::int64_t rows, std::int64_t cols, Values values, Rng& rng) {
    // Eight 4-bit values fill a word and 64 columns share one scale and one bias, so cols must be
    // a multiple of 64. A 7x64 matrix takes 56 words and 7 scales.
    packed.resize(static_cast<std::size_t>(rows * cols / 8));
    scales.resize(static_cast<std::size_t>(rows * cols / 64));
    biases.resize(scales.size());
    // A group spans 8 words. In each run of 32 words, 0 to 7 are all ones, 16 to 23 are zero, and
    // the rest are random.
    for (std::size_t i = 0; i < packed.size(); ++i) {
      // Adversarial rows alternate all-15 and all-0 groups with random ones.
      packed[i] = values == Values::Adversarial && i % 16 < 8 ? (i % 32 < 16 ? 0xffffffffu : 0u) : rng.word();
    }
    for (std::size_t g = 0; g < scales.size(); ++g) {
      const float magnitude =
          values == Values::Adversarial ? std::pow(10.0f, rng.uniform(-3.0f, 2.0f)) : 0.02f;
      scales[g] = floatToBf16(rng.uniform(-magnitude, magnitude));  // negative scales occur in real files
      // A bias of up to 8 magnitudes is comparable to scale · q with q up to 15, so the two parts
      // can nearly cancel.
      biases[g] = floatToBf16(rng.uniform(-8.0f, 8.0f) * magnitude);
    }
    // The pointers are taken once the vectors have their final size; a later resize could leave
    // them dangling.
    view = QuantizedMatrix{packed.data(), scales.data(), biases.data(), rows, cols};
    // bf16 magnitudes are exact: clearing the sign bit.
    const auto magnitude = [](std::uint16_t v) { return static_cast<std::uint16_t>(v & 0x7fffu); };
    std::transform(scales.begin(), scales.end(), std::back_inserter(absScales), magnitude);
    std::transform(biases.begin(), biases.end(), std::back_inserter(absBiases), magnitude);
  }

  WeightRows rows() const {
    // The second function feeds |scale| and |bias| to the same dequantizer. With scale -0.02, q =
    // 15 and bias 0.16 the weight is about -0.14, while its parts add up to 0.46.
    return {[this](std::int64_t j, float* out) { dequantizeRow(view, j, out); },
            [this](std::int64_t j, float* out) { dequantizeRow(withSides(absScales, absBiases), j, out); }};
  }

 private:
  std::vector<std::uint16_t> absScales, absBiases;
  QuantizedMatrix withSides(const std::vector<std::uint16_t>& s, const std::vector<std::uint16_t>& b) const {
    return QuantizedMatrix{packed.data(), s.data(), b.data(), view.rows, view.cols};
  }
};

// Activation rows lie ld floats apart. Only the first depth cells of a row are filled, and the
// padding keeps the sentinel.
struct Activations {
  std::vector<float> x;
  std::int64_t ld;
  Activations(std::int64_t m, std::int64_t depth, std::int64_t padding, Values values, Rng& rng)
      : x(static_cast<std::size_t>(m * (depth + padding)), kSentinel), ld(depth + padding) {
    for (std::int64_t i = 0; i < m; ++i)
      for (std::int64_t k = 0; k < depth; ++k)
        x[static_cast<std::size_t>(i * ld + k)] = rng.activation(values, i, k);
  }
};

// Contexts to run every kernel under: each supported instruction set, alone and on pools of odd sizes.
struct Runner {
  std::unique_ptr<ThreadPool> pool;
  ScratchPool scratch{16 << 20};
  KernelContext context;
  std::string label;
};

std::vector<std::unique_ptr<Runner>> runners() {
  std::vector<std::unique_ptr<Runner>> result;
  for (const KernelIsa isa : supportedKernelIsas()) {
    for (const int threads : {0, 3, 8}) {
      // The context points at the scratch pool inside the Runner, so the Runner lives on the heap,
      // where its address stays the same while the vector grows.
      auto runner = std::make_unique<Runner>();
      if (threads > 0) runner->pool = std::make_unique<ThreadPool>(threads);
      // With 0 threads the pool pointer is null. The 3-thread runner gets no scratch pool, so
      // kernels are also run without one.
      runner->context = KernelContext{runner->pool.get(), threads == 3 ? nullptr : &runner->scratch, isa};
      runner->label = std::string(kernelIsaName(isa)) + "/" + std::to_string(threads) + " threads";
      result.push_back(std::move(runner));
    }
  }
  return result;
}

// The documented accuracy: |error| <= relative · Σ_k |x_k|·m_k + perGroup · Σ_g max_g|x| · Σ_{k in g} |w_k|,
// where m_k = |w_k|, or |scale|·q + |bias| for kernels that apply a 4-bit group's scale and bias separately.
struct Bound {
  double relative = 2e-5;
  double perGroup = 0.0;
  bool parts = false;
};

Bound bound(KernelIsa isa, std::int64_t m, bool quantized) {
  // Applying scale and bias separately rounds each part at its own size, so where the parts cancel
  // the error can be large next to |w|. It is therefore measured against the sum of the parts.
  if (isa == KernelIsa::portable && quantized) return {2e-5, 0.0, true};
  if (isa != KernelIsa::avx512Bf16) return {};
  // An int8 step is the group's largest value over 127. Rounding is off by at most half a step, or
  // 1/254 of that largest value, for each activation; 2^-20 adds a little slack.
  if (quantized) return {2e-5, 1.0 / 254 + std::ldexp(1.0, -20), true};
  // bf16 keeps 8 significant bits, so rounding an activation to nearest changes it by at most
  // 1/256 of its size. Below the row threshold the strict default applies.
  return m >= kBf16ActivationMinRows ? Bound{1.0 / 256} : Bound{};
}

// Compares y against a double-precision product and checks that padding between output rows is untouched.
void expectProduct(const std::vector<float>& y, std::int64_t ldy, const Activations& a, std::int64_t m,
                   std::int64_t n, std::int64_t depth, const WeightRows& rows, Bound bound,
                   const std::string& label) {
  std::vector<float> w(static_cast<std::size_t>(depth)), parts(w.size());
  // The limit is checked between weight rows, so a broken kernel reports a handful of columns and
  // not the whole matrix.
  int failures = 0;
  for (std::int64_t j = 0; j < n && failures < 5; ++j) {
    rows.values(j, w.data());
    if (bound.parts) {
      rows.partMagnitudes(j, parts.data());
    } else {
      std::transform(w.begin(), w.end(), parts.begin(), [](float v) { return std::abs(v); });
    }
    for (std::int64_t i = 0; i < m; ++i) {
      double exact = 0.0, scale = 0.0, groupScale = 0.0;
      for (std::int64_t g = 0; g < depth; g += 64) {
        double largest = 0.0, weights = 0.0;
        // The last group may be short: with depth 1000 it starts at 960 and has 40 values.
        for (std::int64_t k = g; k < std::min(depth, g + 64); ++k) {
          const double xk = a.x[static_cast<std::size_t>(i * a.ld + k)];
          // A product of two floats fits in a double without rounding, so only the additions
          // contribute error to the reference.
          exact += xk * w[static_cast<std::size_t>(k)];
          scale += std::abs(xk) * parts[static_cast<std::size_t>(k)];
          largest = std::max(largest, std::abs(xk));
          weights += std::abs(w[static_cast<std::size_t>(k)]);
        }
        groupScale += largest * weights;
      }
      const float got = y[static_cast<std::size_t>(i * ldy + j)];
      // Written as a negated <= so that a NaN result fails, since any comparison with NaN is
      // false. The 1e-30 covers rows of tiny activations, where subnormal floats have no fixed
      // relative precision.
      if (!(std::abs(got - exact) <= bound.relative * scale + bound.perGroup * groupScale + 1e-30)) {
        ADD_FAILURE() << label << ": y[" << i << "][" << j << "] = " << got << ", expected " << exact
                      << " (scale " << scale << ")";
        ++failures;
      }
    }
  }
  // Looks only at gaps between rows, so m = 1 has nothing to check. ASSERT_EQ leaves this helper
  // alone, and the calling test goes on to its next runner.
  for (std::int64_t i = 0; i + 1 < m; ++i)
    for (std::int64_t j = n; j < ldy; ++j)
      ASSERT_EQ(y[static_cast<std::size_t>(i * ldy + j)], kSentinel) << label;
}

// n counts weight rows, which are the columns of the output, depth is the summed dimension, and m
// counts activation rows.
struct Shape {
  std::int64_t n, depth, m;
};

TEST(Matmul, QuantizedMatchesDequantizedReference) {
  // Odd row counts, a single group, decode (m = 1), small batches around the switch to the prefill
  // kernels (m = 4 with a partial weight panel), activation tiles with one row left over, several weight
  // blocks, and enough activation rows that tasks split them into runs.
  const Shape shapes[] = {{1, 64, 1},     {7, 64, 3},      {33, 192, 1},   {130, 320, 5},  {257, 2560, 1},
                          {64, 1024, 17}, {37, 576, 64},   {19, 128, 130}, {100, 4096, 2}, {1, 64, 4},
                          {97, 640, 4},   {300, 2560, 13}, {40, 128, 200}};
  auto contexts = runners();
  Rng rng(7);
  for (const Values values : {Values::Random, Values::Adversarial}) {
    for (const Shape s : shapes) {
      QuantizedFixture w(s.n, s.depth, values, rng);
      // The paddings vary independently with m: m = 3 pads both input and output, m = 5 only the
      // input, and m = 64 neither.
      const Activations a(s.m, s.depth, s.m % 2 ? 3 : 0, values, rng);
      const std::int64_t ldy = s.n + (s.m % 3 == 0 ? 5 : 0);
      for (const auto& runner : contexts) {
        std::vector<float> y(static_cast<std::size_t>(s.m * ldy), kSentinel);
        matmulQuantized(runner->context, w.view, a.x.data(), a.ld, s.m, y.data(), ldy);
        expectProduct(y, ldy, a, s.m, s.n, s.depth, w.rows(), bound(runner->context.isa, s.m, true),
                      runner->label + " " + std::to_string(s.n) + "x" + std::to_string(s.depth) +
                          " m=" + std::to_string(s.m));
      }
    }
  }
}

TEST(Matmul, ProductsSharingAnInputEqualSeparateProducts) {
  // Row counts that do not fill a chunk, an empty matrix, and batches on either side of the decode switch.
  // Every other output adds its product to what it holds (the rounding of one separate addition).
  const std::int64_t rows[] = {37, 0, 16, 129};
  auto contexts = runners();
  Rng rng(5);
  std::vector<std::unique_ptr<QuantizedFixture>> weights;
  for (const std::int64_t n : rows)
    weights.push_back(std::make_unique<QuantizedFixture>(n, 192, Values::Random, rng));
  // Computed from the position alone, so the expected sum can be rebuilt after the kernel has
  // overwritten the buffer. The values are multiples of 0.125 and exact in float.
  const auto held = [](std::size_t i) { return 0.5f + static_cast<float>(i % 7) * 0.375f; };
  for (const std::int64_t m : {1, 3, 5, 40}) {
    const Activations a(m, 192, 1, Values::Random, rng);
    for (const auto& runner : contexts) {
      std::vector<std::vector<float>> together, alone;
      std::vector<QuantizedOutput> outputs;
      for (std::size_t j = 0; j < weights.size(); ++j) {
        const auto& w = weights[j];
        alone.emplace_back(static_cast<std::size_t>(m * (w->view.rows + 2)), kSentinel);
        together.emplace_back(alone.back());
        // Picks the empty matrix and the one with 129 rows.
        const bool accumulate = j % 2 == 1;
        if (accumulate)
          for (std::size_t i = 0; i < together.back().size(); ++i) together.back()[i] = held(i);
        // The data pointers survive growth of the outer vector, because moving an inner vector
        // hands over its buffer without relocating the elements.
        outputs.push_back({&w->view, together.back().data(), w->view.rows + 2, accumulate});
      }
      matmulQuantizedMany(runner->context, outputs, a.x.data(), a.ld, m);
      for (std::size_t j = 0; j < weights.size(); ++j) {
        const std::int64_t ldy = weights[j]->view.rows + 2;
        matmulQuantized(runner->context, weights[j]->view, a.x.data(), a.ld, m, alone[j].data(), ldy);
        // Turns the separate product into what accumulation should leave: held value plus product
        // in the weight columns, and the held value alone in the padding. For 129 rows ldy is 131,
        // so columns 129 and 130 of each row must be unchanged.
        if (outputs[j].accumulate)
          for (std::size_t i = 0; i < alone[j].size(); ++i)
            alone[j][i] =
                static_cast<std::int64_t>(i) % ldy < weights[j]->view.rows ? held(i) + alone[j][i] : held(i);
        EXPECT_EQ(together[j], alone[j]) << runner->label << " m=" << m << " output " << j;
      }
    }
  }
}

TEST(Matmul, CombinedProductEqualsBothProductsThenCombine) {
  // Row counts with a partial last panel and several blocks, a single activation row and row counts
  // around a tile; the combine is applied once to each element (twice would double the first product).
  const auto combine = [](float* into, const float* with, std::int64_t count) {
    // From 3 and 2 this gives 2 · 3 - 2 · 2 = 2. A second application would give 0, and swapped
    // arguments would give -5.
    for (std::int64_t j = 0; j < count; ++j) into[j] = 2.0f * into[j] - with[j] * with[j];
  };
  auto contexts = runners();
  Rng rng(11);
  for (const Shape s : {Shape{37, 192, 5}, Shape{300, 640, 13}, Shape{129, 128, 1}, Shape{64, 2560, 40}}) {
    const QuantizedFixture first(s.n, s.depth, Values::Random, rng);
    const QuantizedFixture second(s.n, s.depth, Values::Adversarial, rng);
    const Activations a(s.m, s.depth, 2, Values::Random, rng);
    const std::int64_t ldy = s.n + 3;
    for (const auto& runner : contexts) {
      std::vector<float> together(static_cast<std::size_t>(s.m * ldy), kSentinel), alone(together);
      matmulQuantizedCombined(runner->context, first.view, second.view, combine, a.x.data(), a.ld, s.m,
                              together.data(), ldy);
      std::vector<float> with(static_cast<std::size_t>(s.m * s.n));
      const QuantizedOutput outputs[] = {{&first.view, alone.data(), ldy}, {&second.view, with.data(), s.n}};
      matmulQuantizedMany(runner->context, outputs, a.x.data(), a.ld, s.m);
      // Combines n elements per row, which leaves the padding of alone at the sentinel. Comparing
      // whole buffers then also proves that the combined kernel wrote nothing there.
      for (std::int64_t i = 0; i < s.m; ++i) combine(alone.data() + i * ldy, with.data() + i * s.n, s.n);
      EXPECT_EQ(together, alone) << runner->label << " " << s.n << "x" << s.depth << " m=" << s.m;
    }
  }
  // 36 rows against 37 must be refused, as the combine pairs the two products element by element.
  const QuantizedFixture shorter(36, 192, Values::Random, rng);
  const QuantizedFixture full(37, 192, Values::Random, rng);
  std::vector<float> x(192), y(64);
  EXPECT_THROW(matmulQuantizedCombined({}, full.view, shorter.view, combine, x.data(), 192, 1, y.data(), 64),
               std::invalid_argument);
  EXPECT_THROW(matmulQuantizedCombined({}, full.view, full.view, nullptr, x.data(), 192, 1, y.data(), 64),
               std::invalid_argument);
}

TEST(Matmul, Bf16AndF32MatchReference) {
  const Shape shapes[] = {{1, 1, 1},       {5, 3, 2},    {17, 1000, 1}, {65, 1536, 9},
                          {130, 1024, 33}, {3, 4095, 4}, {48, 64, 100}};
  auto contexts = runners();
  Rng rng(11);
  for (const Values values : {Values::Random, Values::Adversarial}) {
    for (const Shape s : shapes) {
      std::vector<std::uint16_t> wb(static_cast<std::size_t>(s.n * s.depth));
      const std::int64_t ldw = s.depth + 2;
      std::vector<float> wf(static_cast<std::size_t>(s.n * ldw), kSentinel);
      for (std::int64_t j = 0; j < s.n; ++j)
        for (std::int64_t k = 0; k < s.depth; ++k) {
          // Weights reuse the activation patterns, with k shifted by the row so that the special
          // values do not line up in the same columns.
          const float v = rng.activation(values, j, k + j);
          wb[static_cast<std::size_t>(j * s.depth + k)] = floatToBf16(v);
          wf[static_cast<std::size_t>(j * ldw + k)] = v;
        }
      const Activations a(s.m, s.depth, 1, values, rng);
      const std::int64_t ldy = s.n + 1;
      const std::string shape =
          std::to_string(s.n) + "x" + std::to_string(s.depth) + " m=" + std::to_string(s.m);
      for (const auto& runner : contexts) {
        std::vector<float> y(static_cast<std::size_t>(s.m * ldy), kSentinel);
        matmulBf16(runner->context, Bf16Matrix{wb.data(), s.n, s.depth}, a.x.data(), a.ld, s.m, y.data(),
                   ldy);
        // The reference reads back the stored bf16 weights, so the rounding from v to bf16 is not
        // charged to the kernel.
        expectProduct(
            y, ldy, a, s.m, s.n, s.depth,
            {[&](std::int64_t j, float* out) { bf16ToFloat(wb.data() + j * s.depth, out, s.depth); }, {}},
            bound(runner->context.isa, s.m, false), runner->label + " bf16 " + shape);

        // Refilled so that results left by the bf16 kernel cannot pass for those of the float
        // kernel.
        std::fill(y.begin(), y.end(), kSentinel);
        matmulF32(runner->context, wf.data(), ldw, s.n, s.depth, a.x.data(), a.ld, s.m, y.data(), ldy);
        // Float weights are held to the strict default bound on every instruction set.
        expectProduct(
            y, ldy, a, s.m, s.n, s.depth,
            {[&](std::int64_t j, float* out) { std::copy_n(wf.data() + j * ldw, s.depth, out); }, {}},
            Bound{}, runner->label + " f32 " + shape);
      }
    }
  }
}

// The epilogue sees every element of the output exactly once, each already holding its final sum, and
// what it writes stays.
TEST(Matmul, Bf16EpilogueSeesEachFinishedPartOnce) {
  const Shape shapes[] = {{5, 3, 2}, {130, 1024, 33}, {97, 65, 70}};
  auto contexts = runners();
  Rng rng(13);
  for (const Shape s : shapes) {
    std::vector<std::uint16_t> wb(static_cast<std::size_t>(s.n * s.depth));
    for (auto& v : wb) v = floatToBf16(rng.uniform(-1.0f, 1.0f));
    const Bf16Matrix w{wb.data(), s.n, s.depth};
    const Activations a(s.m, s.depth, 0, Values::Random, rng);
    for (const auto& runner : contexts) {
      SCOPED_TRACE(runner->label + " " + std::to_string(s.n) + "x" + std::to_string(s.depth) +
                   " m=" + std::to_string(s.m));
      std::vector<float> plain(static_cast<std::size_t>(s.m * s.n)), y(plain.size()), seen(plain.size());
      // Pool threads may run the epilogue at the same time, so the counters are atomic.
      std::vector<std::atomic<int>> visits(plain.size());
      matmulBf16(runner->context, w, a.x.data(), a.ld, s.m, plain.data(), s.n);
      matmulBf16(runner->context, w, a.x.data(), a.ld, s.m, y.data(), s.n,
                 [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
                   for (std::int64_t r = r0; r < r1; ++r)
                     for (std::int64_t c = c0; c < c1; ++c) {
                       const auto at = static_cast<std::size_t>(r * s.n + c);
                       // seen and y are plain floats written without a lock, which relies on no
                       // two calls covering the same cell; the counter is there to prove it.
                       ++visits[at];
                       seen[at] = y[at];
                       // Changes the value so that a later kernel write to the cell would show. A
                       // sum of 3 becomes 7, and a second visit would make it 15.
                       y[at] = 2 * y[at] + 1;
                     }
                 });
      for (std::size_t i = 0; i < plain.size(); ++i) {
        // Checked first, because the two comparisons below mean little if a cell was skipped or
        // visited twice.
        ASSERT_EQ(visits[i].load(), 1) << i;
        ASSERT_EQ(seen[i], plain[i]) << i;
        ASSERT_EQ(y[i], 2 * plain[i] + 1) << i;
      }
    }
  }
}

TEST(Matmul, RejectsInvalidArguments) {
  // Eight words hold 64 4-bit values, just enough for the 1x64 matrix below with its single scale
  // and bias.
  std::vector<std::uint32_t> packed(8);
  std::vector<std::uint16_t> side(1);
  const QuantizedMatrix q{packed.data(), side.data(), side.data(), 1, 64};
  std::vector<float> x(128), y(4);
  const KernelContext context{};
  EXPECT_THROW(matmulQuantized(context, q, x.data(), 32, 2, y.data(), 1),
               std::invalid_argument);  // ldx < cols
  EXPECT_THROW(matmulQuantized(context, q, x.data(), 64, -1, y.data(), 1), std::invalid_argument);
  EXPECT_THROW(matmulQuantized(context, q, nullptr, 64, 1, y.data(), 1), std::invalid_argument);
  // 60 columns do not fill a group of 64.
  EXPECT_THROW(matmulQuantized(context, QuantizedMatrix{packed.data(), side.data(), side.data(), 1, 60},
                               x.data(), 64, 1, y.data(), 1),
               std::invalid_argument);
  EXPECT_THROW(matmulF32(context, x.data(), 2, 2, 4, x.data(), 4, 1, y.data(), 2),
               std::invalid_argument);  // ldw < depth
  // Zero activation rows are valid and leave nothing to compute, unlike the -1 above.
  EXPECT_NO_THROW(matmulQuantized(context, q, x.data(), 64, 0, y.data(), 1));
  // With no rows it needs no weight data, yet its 128 columns must still be checked against the 64
  // of q.
  const QuantizedMatrix wider{packed.data(), side.data(), side.data(), 0, 128};
  const QuantizedOutput mixed[] = {{&q, y.data(), 1}, {&wider, y.data(), 1}};
  EXPECT_THROW(matmulQuantizedMany(context, mixed, x.data(), 128, 1),
               std::invalid_argument);  // column counts differ
}

}  // namespace
}  // namespace tavimond::vlm
