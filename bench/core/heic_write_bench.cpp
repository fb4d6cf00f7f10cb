// Putting a new XMP packet into a 24 MB HEIC file laid out as cameras write them: 48 tiles and an Exif
// item in one mdat after meta. The baseline copies the file's bytes once; the editor's cost over it
// is parsing, rebuilding meta, assembling the copy and reading every item back for its own check.
#include <benchmark/benchmark.h>

#include <string>

#include "core/photo/heic/box_io.hpp"
#include "core/photo/heic/heic_file.hpp"
#include "core/photo/heic/heic_xmp_writer.hpp"

namespace {

using namespace tavimond::heic;

constexpr std::uint32_t tiles = 48;
constexpr std::uint64_t tileSize = 500 * 1024;

void fullBox(ByteWriter& out, FourCC type, std::uint8_t version, const std::string& content) {
  out.fullBoxHeader(type, content.size(), version, 0);
  out.bytes(content);
}

std::string cameraLikeFile() {
  const std::uint32_t items = tiles + 1;  // the tiles, then Exif
  const auto buildMeta = [&](std::uint64_t dataStart) {
    ByteWriter meta;
    ByteWriter hdlr;
    hdlr.u32(0);
    hdlr.u32(fourcc("pict"));
    hdlr.bytes(std::string(13, '\0'));
    fullBox(meta, fourcc("hdlr"), 0, hdlr.take());
    ByteWriter pitm;
    pitm.u16(1);
    fullBox(meta, fourcc("pitm"), 0, pitm.take());
    ByteWriter iloc;
    iloc.u8(0x44);
    iloc.u8(0);
    iloc.u16(std::uint16_t(items));
    for (std::uint32_t id = 1; id <= items; ++id) {
      iloc.u16(std::uint16_t(id));
      iloc.u16(0);
      iloc.u16(0);
      iloc.u16(1);
      iloc.u32(std::uint32_t(dataStart + (id - 1) * tileSize));
      iloc.u32(id == items ? 4096 : std::uint32_t(tileSize));
    }
    fullBox(meta, fourcc("iloc"), 1, iloc.take());
    ByteWriter iinf;
    iinf.u16(std::uint16_t(items));
    for (std::uint32_t id = 1; id <= items; ++id) {
      ByteWriter infe;
      infe.u16(std::uint16_t(id));
      infe.u16(0);
      infe.u32(id == items ? fourcc("Exif") : fourcc("hvc1"));
      infe.cString("");
      fullBox(iinf, fourcc("infe"), 2, infe.take());
    }
    fullBox(meta, fourcc("iinf"), 0, iinf.take());
    ByteWriter out;
    fullBox(out, fourcc("meta"), 0, meta.take());
    return out.take();
  };
  ByteWriter ftyp;
  ftyp.boxHeader(fourcc("ftyp"), 16);
  ftyp.bytes(std::string("heic\0\0\0\0mif1heic", 16));
  const std::uint64_t metaSize = buildMeta(0).size();
  std::string file = ftyp.take() + buildMeta(24 + metaSize + 8);
  std::string data(tiles * tileSize + 4096, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char((i * 2654435761u) >> 13);
  ByteWriter mdat;
  mdat.boxHeader(fourcc("mdat"), data.size());
  return file + mdat.take() + data;
}

const std::string& file() {
  static const std::string bytes = cameraLikeFile();
  return bytes;
}

const std::string packet(4000, ' ');

void BM_CopyBaseline(benchmark::State& state) {
  (void)file();
  for (auto _ : state) {
    std::string copy = file();
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

void BM_ParseAndWriteXmp(benchmark::State& state) {
  (void)file();
  for (auto _ : state) {
    const HeicFile parsed = parseHeic(file());
    std::string edited = writeXmp(parsed, packet);
    benchmark::DoNotOptimize(edited.data());
  }
}
BENCHMARK(BM_ParseAndWriteXmp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
