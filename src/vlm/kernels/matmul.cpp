/*
 * Validates the arguments of the matrix products, then hands the work to the kernels of the level
 * named in the context. Empty products return before a kernel is chosen. Single products go
 * through a table of function pointers per level. Products that share an input, are combined or
 * end in an epilogue go straight to AVX-512 kernels where the level has them, and are otherwise
 * put together from single products with a temporary buffer or a second pass over y. The warming
 * request computes nothing itself, but has to cut the rows exactly as the decoding kernels do.
 */
#include "vlm/kernels/matmul.hpp"

#include "vlm/kernels/backends.hpp"
#include "vlm/kernels/decode_split.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavimond::vlm {
namespace {

// Throws for a level the CPU lacks instead of falling back, since its kernels would run
// instructions the CPU does not have. Callers return early for empty products, so there an
// unsupported level goes unreported.
const kernels::Backend& backendFor(KernelIsa isa) {
  if (!isSupported(isa))
    throw std::invalid_argument("kernel level " + std::string(kernelIsaName(isa)) +
                                " not supported by this CPU");
  switch (isa) {
    case KernelIsa::portable: return kernels::portableBackend();
    case KernelIsa::avx2: return kernels::avx2Backend();
    case KernelIsa::avx512: return kernels::avx512Backend();
    case KernelIsa::avx512Bf16: return kernels::avx512Bf16Backend();
  }
  return kernels::portableBackend();
}

// Strides are checked only from two rows on, because a single row never steps by them: m = 1 with
// ldx = 0 is valid. Null pointers are rejected whenever m > 0, even if the output has no columns.
void checkShapes(const char* what, std::int64_t n, std::int64_t depth, const float* x, std::int64_t ldx,
                 std::int64_t m, float* y, std::int64_t ldy) {
  const auto fail = [what](const std::string& why) {
    throw std::invalid_argument(std::string(what) + ": " + why);
  };
  if (n < 0 || depth < 0 || m < 0) fail("negative size");
  if (m > 0 && (x == nullptr || y == nullptr)) fail("null activations");
  if (m > 1 && ldx < depth) fail("activation stride shorter than a row");
  if (m > 1 && ldy < n) fail("output stride shorter than a row");
}

// What a thread prefetches of its next share of a decoding product: a quarter to a third of its share
// of a layer's smaller products, which leaves most of a core's second-level cache to what runs meanwhile
// (256 KiB decoded 2-4% faster than none, 512 KiB no faster than 256 KiB).
constexpr std::size_t kDecodeWarmupBytes = std::size_t{256} << 10;

// Pools smaller than this warm nothing: with few threads each one streams at its own core's limit and the
// waits between loops are a small part of a token (two threads decoded no faster with warming, and now
// and then a quarter slower).
constexpr int kWarmupMinThreads = 4;

void checkQuantized(const QuantizedMatrix& w, const float* x, std::int64_t ldx, std::int64_t m, float* y,
                    std::int64_t ldy) {
  checkShapes("matmulQuantized", w.rows, w.cols, x, ldx, m, y, ldy);
  // Scales and biases come one pair per group of 64 codes, and the kernels walk whole groups
  // without a tail loop.
  if (w.cols % kQuantGroupSize != 0)
    throw std::invalid_argument("matmulQuantized: columns not a multiple of 64");
  if (m > 0 && w.rows > 0 && (w.packed == nullptr || w.scales == nullptr || w.biases == nullptr))
    throw std::invalid_argument("matmulQuantized: null weights");
}

}  // namespace

void matmulQuantized(const KernelContext& context, const QuantizedMatrix& w, const float* x, std::int64_t ldx,
                     std::int64_t m, float* y, std::int64_t ldy) {
  checkQuantized(w, x, ldx, m, y, ldy);
  if (m == 0 || w.rows == 0) return;
  backendFor(context.isa).quantized(context, w, x, ldx, m, y, ldy);
}

// For 1 to 3 rows both AVX-512 levels add in place; from 4 rows on only avx512Bf16 does, through
// its int8 path. m = 0 gives false.
bool matmulQuantizedAddsInPlace(const KernelContext& context, std::int64_t m) {
  const bool avx512 = context.isa == KernelIsa::avx512 || context.isa == KernelIsa::avx512Bf16;
  if (m > 0 && m < kBf16ActivationMinRows) return avx512 && isSupported(context.isa);
  return m >= kBf16ActivationMinRows && context.isa == KernelIsa::avx512Bf16 && isSupported(context.isa);
}

void warmDecodingProducts(const KernelContext& context, std::span<const QuantizedOutput> outputs) {
  const bool avx512 = context.isa == KernelIsa::avx512 || context.isa == KernelIsa::avx512Bf16;
  if (context.threads == nullptr || context.threads->size() < kWarmupMinThreads || outputs.empty() ||
      !avx512 || !isSupported(context.isa))
    return;
  const std::int64_t pieceRows = kernels::decodePieceRows(outputs.front().w->cols);
  std::int64_t pieces = 0;
  for (const auto& output : outputs) pieces += kernels::decodePieces(output.w->rows, pieceRows);
  // No more shares than pieces, so each share starts at a piece of its own. Two outputs of 2048 ×
  // 2048 give 56 rows per piece and 37 pieces each, 74 in all; with 8 threads, share 5 starts at
  // piece 5 · 74 / 8 = 46.
  const std::int64_t shares = std::min<std::int64_t>(context.threads->size(), pieces);
  std::vector<ThreadPool::Warmup> warmups(static_cast<std::size_t>(shares));
  for (std::int64_t i = 0; i < shares; ++i) {
    // The share's first piece, found among the outputs' pieces; its run stays within that output's codes.
    std::int64_t piece = i * pieces / shares;
    for (const auto& output : outputs) {
      const std::int64_t own = kernels::decodePieces(output.w->rows, pieceRows);
      // Turns the overall piece number into one within its output: 46 - 37 = 9, which is row 504
      // of the second matrix. An output without rows owns no piece and is passed over.
      if (piece >= own) {
        piece -= own;
        continue;
      }
      const QuantizedMatrix& w = *output.w;
      const std::int64_t row = piece * pieceRows;
      // Bytes of codes from this row to the end of the matrix; they cap the prefetch for a share
      // that starts near the last row.
      const auto left = static_cast<std::size_t>((w.rows - row) * w.wordsPerRow()) * sizeof(std::uint32_t);
      warmups[static_cast<std::size_t>(i)] = {w.packed + row * w.wordsPerRow(),
                                              std::min(left, kDecodeWarmupBytes)};
      break;
    }
  }
  context.threads->warmAfterNextLoop(std::move(warmups));
}

void matmulQuantizedMany(const KernelContext& context, std::span<const QuantizedOutput> outputs,
                         const float* x, std::int64_t ldx, std::int64_t m) {
  for (const auto& output : outputs) {
    // The first output passes this test before its column count serves as the reference for the
    // others. All outputs are validated before any product starts, so a bad one leaves every y
    // untouched.
    if (output.w == nullptr) throw std::invalid_argument("matmulQuantizedMany: null matrix");
    if (output.w->cols != outputs.front().w->cols)
      throw std::invalid_argument("matmulQuantizedMany: column counts differ");
    checkQuantized(*output.w, x, ldx, m, output.y, output.ldy);
  }
  const bool decoding = m > 0 && m < kBf16ActivationMinRows && !outputs.empty();
  const bool avx512 = context.isa == KernelIsa::avx512 || context.isa == KernelIsa::avx512Bf16;
  if (decoding && avx512 && isSupported(context.isa)) {
    // An output without rows simply gets no chunk.
    return kernels::avx512DecodeQuantized(context, outputs, x, ldx, m, context.isa == KernelIsa::avx512Bf16);
  }
  if (matmulQuantizedAddsInPlace(context, m)) {
    // The activations are rounded once for all the products; an output without rows gets no task.
    return kernels::avx512Int8QuantizedMany(context, outputs, x, ldx, m);
  }
  for (const auto& output : outputs) {
    if (!output.accumulate) {
      matmulQuantized(context, *output.w, x, ldx, m, output.y, output.ldy);
      continue;
    }
    const std::int64_t n = output.w->rows;
    // The single-product kernels overwrite their output, so an accumulating product is made here
    // first, with rows packed n floats apart, and then added to y on the calling thread.
    kernels::TempBuffer product(context, static_cast<std::size_t>(m * n) * sizeof(float));
    float* p = product.as<float>();
    matmulQuantized(context, *output.w, x, ldx, m, p, n);
    for (std::int64_t i = 0; i < m; ++i)
      for (std::int64_t j = 0; j < n; ++j) output.y[i * output.ldy + j] += p[i * n + j];
  }
}

void matmulQuantizedCombined(const KernelContext& context, const QuantizedMatrix& first,
                             const QuantizedMatrix& second, RowCombine combine, const float* x,
                             std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy) {
  if (combine == nullptr) throw std::invalid_argument("matmulQuantizedCombined: no combine");
  if (first.rows != second.rows || first.cols != second.cols)
    throw std::invalid_argument("matmulQuantizedCombined: the two matrices differ in shape");
  checkQuantized(first, x, ldx, m, y, ldy);
  checkQuantized(second, x, ldx, m, y, ldy);
  if (m == 0 || first.rows == 0) return;
  // The test on m is needed as well: matmulQuantizedAddsInPlace is also true for decoding, which
  // has to take the path below.
  if (m >= kBf16ActivationMinRows && matmulQuantizedAddsInPlace(context, m))
    return kernels::avx512Int8QuantizedCombined(context, first, second, combine, x, ldx, m, y, ldy);
  const std::int64_t n = first.rows;
  // Only the second product needs extra memory, m · n floats; the first goes straight into y. Its
  // rows lie n apart while those of y lie ldy apart, hence the two different steps in the combine
  // loop.
  kernels::TempBuffer with(context, static_cast<std::size_t>(m * n) * sizeof(float));
  const QuantizedOutput outputs[] = {{&first, y, ldy}, {&second, with.as<float>(), n}};
  matmulQuantizedMany(context, outputs, x, ldx, m);
  for (std::int64_t i = 0; i < m; ++i) combine(y + i * ldy, with.as<float>() + i * n, n);
}

void matmulBf16(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx,
                std::int64_t m, float* y, std::int64_t ldy) {
  checkShapes("matmulBf16", w.rows, w.cols, x, ldx, m, y, ldy);
  if (m == 0 || w.rows == 0) return;
  if (w.data == nullptr && w.cols > 0) throw std::invalid_argument("matmulBf16: null weights");
  backendFor(context.isa).bf16(context, w, x, ldx, m, y, ldy);
}

void matmulBf16(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx,
                std::int64_t m, float* y, std::int64_t ldy, const OutputEpilogue& epilogue) {
  checkShapes("matmulBf16", w.rows, w.cols, x, ldx, m, y, ldy);
  if (m == 0 || w.rows == 0) return;
  // With zero columns no weight is read, so null data is accepted then.
  if (w.data == nullptr && w.cols > 0) throw std::invalid_argument("matmulBf16: null weights");
  if (!epilogue) throw std::invalid_argument("matmulBf16: empty epilogue");
  const bool avx512 = context.isa == KernelIsa::avx512 || context.isa == KernelIsa::avx512Bf16;
  if (avx512 && isSupported(context.isa))
    return kernels::avx512Bf16Product(context, w, x, ldx, m, y, ldy, &epilogue,
                                      context.isa == KernelIsa::avx512Bf16);
  // The other levels finish the product first, then hand the epilogue a few rows at a time.
  backendFor(context.isa).bf16(context, w, x, ldx, m, y, ldy);
  // Parts are up to 16 whole rows: m = 40 gives [0, 16), [16, 32) and [32, 40), which together
  // cover each element of y once.
  kernels::parallelChunks(context, m, 16,
                          [&](std::int64_t begin, std::int64_t end) { epilogue(begin, end, 0, w.rows); });
}

void matmulF32(const KernelContext& context, const float* w, std::int64_t ldw, std::int64_t n,
               std::int64_t depth, const float* x, std::int64_t ldx, std::int64_t m, float* y,
               std::int64_t ldy) {
  checkShapes("matmulF32", n, depth, x, ldx, m, y, ldy);
  if (n > 1 && ldw < depth) throw std::invalid_argument("matmulF32: weight stride shorter than a row");
  if (m == 0 || n == 0) return;
  if (w == nullptr && depth > 0) throw std::invalid_argument("matmulF32: null weights");
  backendFor(context.isa).f32(context, w, ldw, n, depth, x, ldx, m, y, ldy);
}

}  // namespace tavimond::vlm
