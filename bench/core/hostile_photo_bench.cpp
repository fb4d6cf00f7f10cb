// Hostile photo files against healthy ones of the same kind, in time and in peak memory (the
// process's peak resident size, reset before each run): a PNG of 1 MB whose compressed XMP inflates
// to 1 GiB, written to; a PNG of 3 KB with a chunk that claims 1.8 GB, read; an interlaced PNG of
// 3 KB that claims a 20000 x 10000 picture of 16-bit RGBA, shown as a thumbnail. Each is refused in
// about the time and memory of its healthy twin.
#include "bench_folder.hpp"
#include "core/image/thumbnail.hpp"
#include "core/photo/photo_file.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace {

using tavimond::bench::BenchFolder;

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

// `total` bytes of blanks, deflated a block at a time.
std::string deflatedBlanks(std::size_t total) {
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  const std::string block(1 << 20, ' ');
  std::string out;
  std::string buffer(1 << 16, '\0');
  for (std::size_t done = 0; done < total; done += block.size()) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    z.avail_in = static_cast<uInt>(std::min(block.size(), total - done));
    const int flush = done + block.size() >= total ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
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
    const std::string blanks = deflatedBlanks(std::size_t{1} << 30);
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

}  // namespace

BENCHMARK_MAIN();
