// Hostile photo files against healthy ones of the same kind, in time and in peak memory (the
// process's peak resident size, reset before each run): a PNG of 1 MB whose compressed XMP inflates
// to 1 GiB, written to; a PNG of 3 KB with a chunk that claims 1.8 GB, read; an interlaced PNG of
// 3 KB that claims a 20000 x 10000 picture of 16-bit RGBA, shown as a thumbnail. Each is refused in
// about the time and memory of its healthy twin.
//
// Then files that pass every bound a library keeps per chunk or per item and are hostile as a whole
// (tests/support/hostile_photos.hpp), checked as --check checks (the metadata read, then the photo
// checks) and written: a PNG of 1 MB with 63 zTXt chunks, each inflating to just under 16 MiB; a HEIC
// of about 90 KB with 250 Exif items of 32 extents each over its own bytes; a JPEG whose Exif
// directory links back to itself 2,500 times; a sparse file of 3 GiB named .jpg that starts with a
// JPEG header. Each is refused within 3 s and 500 MB.
#include "bench_folder.hpp"
#include "bench_photos.hpp"
#include "core/checks/photo_checks.hpp"
#include "core/image/thumbnail.hpp"
#include "core/photo/photo_file.hpp"
#include "support/hostile_photos.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using tavimond::bench::BenchFolder;
namespace hostile = tavimond::testing::hostile;

const BenchFolder& folder() {
  static const BenchFolder made;
  return made;
}

void appendChunk(std::string& png, const std::string& type, const std::string& data, std::uint32_t length) {
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((length >> shift) & 0xFF));
  const std::string body = type + data;
  png += body;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((crc >> shift) & 0xFF));
}

void appendChunk(std::string& png, const std::string& type, const std::string& data) {
  appendChunk(png, type, data, static_cast<std::uint32_t>(data.size()));
}

std::string be32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  return bytes;
}

// A PNG of 16 x 16 grey pixels, with `extra` chunks after its header.
std::string png(const std::string& extra, std::uint32_t width = 16, std::uint32_t height = 16, int depth = 8,
                int colour = 0, int interlace = 0, std::size_t dataBytes = 16 * 17) {
  std::string file = "\x89PNG\r\n\x1A\n";
  appendChunk(file, "IHDR",
              be32(width) + be32(height) +
                  std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0,
                              static_cast<char>(interlace)});
  file += extra;
  const std::string rows(dataBytes, '\0');
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string idat(size, '\0');
  compress2(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
            static_cast<uLong>(rows.size()), 9);
  idat.resize(size);
  appendChunk(file, "IDAT", idat);
  appendChunk(file, "IEND", "");
  return file;
}

std::filesystem::path saved(const std::string& name, const std::string& bytes) {
  const std::filesystem::path path = folder() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

long peakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Runs `work` each iteration with the peak resident size reset before it; reports the largest peak.
template <typename Work>
void measure(benchmark::State& state, Work work) {
  long peak = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    work();
    peak = std::max(peak, peakKb());
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

const std::filesystem::path& inflatingXmp() {
  static const std::filesystem::path path = [] {
    const std::string blanks = hostile::deflatedBlanks(std::size_t{1} << 30);
    std::string chunk;
    appendChunk(chunk, "iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + blanks);
    return saved("inflating-xmp.png", png(chunk));
  }();
  return path;
}

void BM_WriteRefusesXmpInflatingToOneGiB(benchmark::State& state) {
  const std::filesystem::path& photo = inflatingXmp();
  state.SetLabel(std::to_string(std::filesystem::file_size(photo) / 1024) + " KB file");
  measure(state, [&] {
    try {
      tavimond::PhotoFile::write("Title", "", {"one"}, photo, photo);
      state.SkipWithError("written");
    } catch (const tavimond::PhotoFileError&) {
    }
  });
}
BENCHMARK(BM_WriteRefusesXmpInflatingToOneGiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WriteHealthyPngBaseline(benchmark::State& state) {
  const std::filesystem::path photo = saved("healthy.png", png(""));
  measure(state, [&] { tavimond::PhotoFile::write("Title", "", {"one"}, photo, photo); });
}
BENCHMARK(BM_WriteHealthyPngBaseline)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReadRefusesChunkClaimingGigabytes(benchmark::State& state) {
  std::string chunk;
  appendChunk(chunk, "iTXt", "XML:com.adobe.xmp" + std::string(3000, '\0'), 1852012846);
  const std::filesystem::path photo = saved("chunk-claim.png", png(chunk));
  measure(state, [&] {
    try {
      benchmark::DoNotOptimize(tavimond::PhotoFile::read(photo));
      state.SkipWithError("read");
    } catch (const tavimond::PhotoFileError&) {
    }
  });
}
BENCHMARK(BM_ReadRefusesChunkClaimingGigabytes)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReadHealthyPngBaseline(benchmark::State& state) {
  const std::filesystem::path photo = saved("healthy-read.png", png(""));
  measure(state, [&] { benchmark::DoNotOptimize(tavimond::PhotoFile::read(photo)); });
}
BENCHMARK(BM_ReadHealthyPngBaseline)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ThumbnailRefusesInterlacedClaim(benchmark::State& state) {
  const std::filesystem::path photo =
      saved("interlaced-claim.png", png("", 20000, 10000, 16, 6, 1, 3'000'000));
  measure(state, [&] {
    if (tavimond::image::thumbnail(photo, 256)) state.SkipWithError("decoded");
  });
}
BENCHMARK(BM_ThumbnailRefusesInterlacedClaim)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ThumbnailHealthyPngBaseline(benchmark::State& state) {
  const std::filesystem::path photo = saved("healthy-thumbnail.png", png(""));
  measure(state, [&] { benchmark::DoNotOptimize(tavimond::image::thumbnail(photo, 256)); });
}
BENCHMARK(BM_ThumbnailHealthyPngBaseline)->Unit(benchmark::kMillisecond)->Iterations(10);

// What --check does with a photo: its metadata, then the checks; a refusal at either step ends it.
void checkAsTheCommandDoes(const std::filesystem::path& photo) {
  try {
    benchmark::DoNotOptimize(tavimond::PhotoFile::read(photo));
    benchmark::DoNotOptimize(tavimond::PhotoChecks::run(photo));
  } catch (const std::exception&) {
  }
}

// A write that must be refused; the run is marked when it is not.
void refusedWrite(benchmark::State& state, const std::filesystem::path& photo) {
  try {
    tavimond::PhotoFile::write("Title", "", {"one"}, photo, photo);
    state.SkipWithError("written");
  } catch (const tavimond::PhotoFileError&) {
  }
}

void labelled(benchmark::State& state, const std::filesystem::path& photo) {
  state.SetLabel(std::to_string(std::filesystem::file_size(photo) / 1024) + " KB file");
}

const std::filesystem::path& manyInflatingComments() {
  static const std::filesystem::path path = saved(
      "inflating-comments.png", hostile::pngWithInflatingComments(png(""), 63, (std::size_t{16} << 20) - 1));
  return path;
}

void BM_CheckPngWithManyInflatingTextChunks(benchmark::State& state) {
  labelled(state, manyInflatingComments());
  measure(state, [&] { checkAsTheCommandDoes(manyInflatingComments()); });
}
BENCHMARK(BM_CheckPngWithManyInflatingTextChunks)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WritePngWithManyInflatingTextChunks(benchmark::State& state) {
  measure(state, [&] { refusedWrite(state, manyInflatingComments()); });
}
BENCHMARK(BM_WritePngWithManyInflatingTextChunks)->Unit(benchmark::kMillisecond)->Iterations(3);

// A HEIC made by heif-enc, with 250 more Exif items of 32 extents each over 88 KiB of its bytes.
const std::filesystem::path& manyExifItems() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path healthy = folder() / "healthy.heic";
    tavimond::bench::makeNoisePhoto(folder() / "in.jpg", 64, 64);
    const std::string command = "heif-enc -q 50 -o '" + healthy.string() + "' '" +
                                (folder() / "in.jpg").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::abort();
    std::ifstream in(healthy, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return saved("exif-items.heic", hostile::heicWithManyExifItems(bytes, 250, 32, 88 * 1024));
  }();
  return path;
}

void BM_CheckHeicWithManyExifItems(benchmark::State& state) {
  labelled(state, manyExifItems());
  measure(state, [&] { checkAsTheCommandDoes(manyExifItems()); });
}
BENCHMARK(BM_CheckHeicWithManyExifItems)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteHeicWithManyExifItems(benchmark::State& state) {
  measure(state, [&] { refusedWrite(state, manyExifItems()); });
}
BENCHMARK(BM_WriteHeicWithManyExifItems)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CheckJpegWithSelfLinkingExif(benchmark::State& state) {
  tavimond::bench::makeNoisePhoto(folder() / "plain.jpg", 640, 480);
  std::ifstream in(folder() / "plain.jpg", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::filesystem::path photo =
      saved("self-linking.jpg", hostile::jpegWithSelfLinkingExif(bytes, 2500));
  labelled(state, photo);
  measure(state, [&] { checkAsTheCommandDoes(photo); });
}
BENCHMARK(BM_CheckJpegWithSelfLinkingExif)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CheckHealthyJpegBaseline(benchmark::State& state) {
  tavimond::bench::makeNoisePhoto(folder() / "healthy-check.jpg", 640, 480);
  measure(state, [&] { checkAsTheCommandDoes(folder() / "healthy-check.jpg"); });
}
BENCHMARK(BM_CheckHealthyJpegBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteSparseNonPhotoNamedJpeg(benchmark::State& state) {
  const std::filesystem::path photo =
      saved("sparse.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20));
  std::filesystem::resize_file(photo, std::uint64_t{3} << 30);
  measure(state, [&] { refusedWrite(state, photo); });
  std::filesystem::remove(photo);
}
BENCHMARK(BM_WriteSparseNonPhotoNamedJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
