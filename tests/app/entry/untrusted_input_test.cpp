// The program meets hostile or unlucky input: photos that are FIFOs, devices or decompression bombs,
// file names that are not UTF-8, model folders whose files block, escape the folder, nest without end or
// carry a template that would run for ever. Each run is a child process with its address space
// limited and a hang guard; it must end with the program's own error in its document, the right exit
// code, and a peak resident size under 500 MB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/build_config.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/json/json_writer.hpp"
#include "core/models/vision_model.hpp"
#include "support/installed_tiny_model.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

// 2 GiB of address space, which also counts memory that is reserved but not touched, so it sits
// well above the resident limit below: a claim of 1.6 GB could still fit here and is then caught
// by the peak check.
constexpr rlim_t kAddressLimit = rlim_t{2} << 30;  // a runaway allocation fails instead of swapping
// In kilobytes, the unit Linux uses for ru_maxrss.
constexpr long kPeakLimitKb = 500 * 1024;
constexpr int kHangGuardMs = 60'000;  // only a hang reaches this

// What is left of a child once it has been reaped. A code of -1 means it ended by a signal, the
// guard's included. document() parses the output anew on each call and throws when it is not JSON.
struct LimitedRun {
  int code = -1;
  bool killed = false;
  std::string out;
  std::string err;
  long peakKb = 0;
  double cpuSeconds = 0;
  json::Value document() const { return json::parse(out); }
};

// Forks, limits the child and runs the program in `work`, so relative names in the arguments
// resolve there. Output goes to the files "out" and "err" rather than pipes, since nobody reads
// while the child runs and a full pipe would block it. A later run in the same folder overwrites
// both files.
LimitedRun runLimited(const std::filesystem::path& work, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{TAVIMOND_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::filesystem::path out = work / "out", err = work / "err";
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{kAddressLimit, kAddressLimit};
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The limit is set in the child alone, leaving the test process unrestricted. Any failed step
    // ends in 127, and _exit skips the exit handlers and buffered output that the fork copied from
    // the test.
    if (::setrlimit(RLIMIT_AS, &limit) != 0 || ::chdir(work.c_str()) != 0 || o < 0 || e < 0 ||
        ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0)
      ::_exit(127);
    // execv wants a null-terminated array of writable char pointers. They point into `argv`, which
    // stays alive until the new program replaces this one. The environment is inherited, XDG
    // folders included.
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  LimitedRun run;
  // Waits on a descriptor of the child: no polling loop, and a hang ends at the guard. (Without
  // pidfd_open the wait below has no guard, and ctest's timeout ends a hang.)
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  // The descriptor becomes readable when the child ends, so a result of 0 from poll means that the
  // time ran out.
  if (handle >= 0) {
    pollfd ready{handle, POLLIN, 0};
    if (::poll(&ready, 1, kHangGuardMs) == 0) {
      ::kill(child, SIGKILL);
      // Recorded here because the exit code alone could not tell the guard's kill from a crash:
      // both give -1.
      run.killed = true;
    }
    ::close(handle);
  }
  // wait4 reaps the child and reports the usage of this child alone; the totals over all children
  // would carry one case's peak into the next.
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKb = usage.ru_maxrss;
  // User and system time together, so time spent blocked does not count.
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.out = testing::readText(out);
  run.err = testing::readText(err);
  return run;
}

// --- Fixtures --------------------------------------------------------------------------------------

void appendChunk(std::string& png, const char* type, const std::string& data) {
  // PNG numbers have their high byte first: 13 becomes 00 00 00 0D.
  auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  // The length covers the data alone, while the checksum at the end covers type and data.
  be32(static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type) + data;
  png += body;
  be32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A grey PNG of the given size whose pixel data is `rows` rows of zeros (none: the header alone).
std::string png(std::uint32_t width, std::uint32_t height, int bitDepth, std::uint32_t rows) {
  std::string header;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((v >> shift) & 0xFF));
  // The braces build a string of exactly five bytes, zeros included: bit depth, then colour type 0
  // (grey), compression, filter and no interlacing. With the two sizes that makes the 13 bytes of
  // IHDR.
  header += std::string{static_cast<char>(bitDepth), 0, 0, 0, 0};
  std::string file = "\x89PNG\r\n\x1A\n";
  appendChunk(file, "IHDR", header);
  // For 30000 pixels of one bit a row takes 1 + 30007 / 8 = 3751 bytes, so 30000 rows unpack to
  // about 112.5 MB of packed pixels from a small file.
  if (rows > 0) {
    // Each row: a filter byte and the packed zero pixels, deflated a row at a time.
    const std::string row(1 + (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitDepth) + 7) / 8,
                          '\0');
    // The zeroed stream selects zlib's own allocators.
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::string packed(1 << 16, '\0');
    std::string idat;
    // The same row is fed again each time, so the unpacked picture is never held in memory here.
    for (std::uint32_t r = 0; r < rows; ++r) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
      z.avail_in = static_cast<uInt>(row.size());
      // A completely filled output buffer may mean that more is pending, so deflate is called
      // again; space left over means that this row's input is used up.
      do {
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        // Z_FINISH on the last row writes the end of the stream; finishing earlier would cut the
        // picture short.
        deflate(&z, r + 1 == rows ? Z_FINISH : Z_NO_FLUSH);
        idat.append(packed.data(), packed.size() - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    appendChunk(file, "IDAT", idat);
  }
  appendChunk(file, "IEND", "");
  return file;
}

// Claims of a few kilobytes that decoders used to take at their word: a chunk that says it holds
// 1.8 GB, and an interlaced 16-bit RGBA picture of 20000 x 10000 (1.6 GB whole) made of 3 KB of data.
std::string pngChunkClaim() {
  std::string file = png(16, 12, 8, 12);
  std::string chunk;
  appendChunk(chunk, "iTXt", "XML:com.adobe.xmp" + std::string(3000, '\0'));
  // The first four bytes are the chunk's length. They are overwritten after the chunk is built, so
  // the 3017 bytes of data stay as they were and just the claim grows.
  chunk.replace(0, 4, "\x6E\x63\x79\x2E");
  // 33 is the first position after the signature (8 bytes) and the IHDR chunk (4 + 4 + 13 + 4 =
  // 25), so the claim is met before any pixel data.
  file.insert(33, chunk);
  return file;
}

std::string pngInterlacedClaim() {
  std::string header;
  for (std::uint32_t v : {20000u, 10000u})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((v >> shift) & 0xFF));
  // Bit depth 16, colour type 6 (RGBA), and a final 1 for interlacing: 8 bytes a pixel, hence 1.6
  // GB for 200 million pixels.
  header += std::string{16, 6, 0, 0, 1};
  // Far less than the picture needs: a row of the first interlace pass takes 1 + 2500 * 8 = 20001
  // bytes, so the data ends after 149 of that pass's 1250 rows.
  const std::string zeros(3'000'000, '\0');
  // `size` goes in as the buffer's capacity and comes out as the compressed length, to which the
  // string is then cut.
  uLongf size = compressBound(static_cast<uLong>(zeros.size()));
  std::string idat(size, '\0');
  compress2(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()),
            static_cast<uLong>(zeros.size()), 9);
  idat.resize(size);
  std::string file = "\x89PNG\r\n\x1A\n";
  appendChunk(file, "IHDR", header);
  appendChunk(file, "IDAT", idat);
  appendChunk(file, "IEND", "");
  return file;
}

// A little-endian TIFF header of one 8-bit grey strip that the file does not hold.
std::string tiffHeader(std::uint32_t width, std::uint32_t height) {
  // The zero byte is pushed separately because a literal appended as a C string would end before
  // it.
  std::string file = "II*";
  file.push_back('\0');
  auto le = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // The directory's offset: it starts right after this 8-byte header.
  le(8, 4);
  // Tags must ascend. The file ends after 8 + 2 + 9 * 12 + 4 = 122 bytes, so the strip at offset
  // 200 lies beyond it. The strip's length is a 32-bit product: 65535 * 65535 = 4294836225 just
  // fits, and larger sides would wrap.
  const std::vector<std::array<std::uint32_t, 3>> entries = {
      // tag, type (3 short, 4 long), value
      {256, 4, width}, {257, 4, height}, {258, 3, 8},
      {259, 3, 1},     {262, 3, 1},      {273, 4, 200},
      {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
  le(entries.size(), 2);
  for (const auto& [tag, type, value] : entries) {
    // Twelve bytes an entry. A short value may be written as four bytes because its low bytes come
    // first, where a reader looks for it.
    le(tag, 2);
    le(type, 2);
    le(1, 4);
    le(value, 4);
  }
  // No further directory follows.
  le(0, 4);
  return file;
}

// Gives each test fresh settings and no installed model. XDG_CONFIG_HOME and XDG_DATA_HOME must be
// set and must name private folders, since the program's folders below them are deleted; the child
// inherits both variables and so reads what is written here.
class UntrustedInputTest : public ::testing::Test {
 protected:
  UntrustedInputTest() {
    const auto config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / build::applicationId;
    data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / build::applicationId;
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(data);
    const json::Value settings = {{"modelID", VisionModel::small().id}, {"rankKeywords", "no"}};
    fs::writeFileAtomically(config / "settings.json", json::write(settings));
  }

  // The tiny model installed as the small catalog model; returns its folder.
  std::filesystem::path installTinyModel() {
    // A previous case may have left a FIFO or a link in the folder. Removing the tree deletes a
    // link itself, not what it leads to.
    std::filesystem::remove_all(data / "Models" / VisionModel::small().id);
    return testing::installTinyModelAsSmall(data / "Models");
  }

  // Uses EXPECT so that a run over a limit is reported and the caller still checks its code and
  // error.
  void expectBounded(const LimitedRun& run, const std::string& name) {
    EXPECT_FALSE(run.killed) << name << ": still running after the hang guard";
    EXPECT_LT(run.peakKb, kPeakLimitKb) << name;
    std::cout << "  " << name << ": " << run.cpuSeconds << " s of work, " << run.peakKb / 1024
              << " MB at peak\n";
  }

  TempDir work;
  std::filesystem::path data;
};

TEST_F(UntrustedInputTest, CheckEndsWithAnErrorPerBadPhoto) {
  struct Case {
    std::string name;
    std::filesystem::path photo;
    std::string error;  // the start of the photo's "error"
  };
  const auto fifo = work / "fifo.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The sizes in the messages follow from the headers: 65535 * 65535 is 4294.8 million pixels and
  // 30000 * 30000 is 900.0 million.
  testing::writeText(work / "header.png", png(65535, 65535, 8, 1));  // its first row only
  testing::writeText(work / "bomb.png", png(30000, 30000, 1, 30000));
  testing::writeText(work / "header.tif", tiffHeader(65535, 65535));
  testing::writeText(work / "chunk-claim.png", pngChunkClaim());
  testing::writeText(work / "interlaced-claim.png", pngInterlacedClaim());
  const std::string tooLarge = "The photo could not be checked. The photo is too large to decode: ";
  const std::vector<Case> cases = {
      {"FIFO", fifo, "The photo could not be checked."},
      {"endless device", "/dev/zero", "The photo could not be checked."},
      {"PNG header of 65535 x 65535", work / "header.png",
       tooLarge + "4294.8 megapixels, more than the limit of 300"},
      {"PNG bomb of 30000 x 30000", work / "bomb.png",
       tooLarge + "900.0 megapixels, more than the limit of 300"},
      {"TIFF header of 65535 x 65535", work / "header.tif",
       tooLarge + "4294.8 megapixels, more than the limit of 300"},
      {"PNG chunk of 1.8 GB in 3 KB", work / "chunk-claim.png", "The photo could not be checked."},
      {"interlaced PNG of 1.6 GB in 3 KB", work / "interlaced-claim.png", "The photo could not be checked."},
  };
  for (const Case& c : cases) {
    const LimitedRun run = runLimited(work.path(), {"--check", c.photo.string()});
    expectBounded(run, c.name);
    // A photo that cannot be checked is an error in its own result; the run itself still succeeds.
    ASSERT_EQ(run.code, 0) << c.name << ": " << run.out << run.err;
    const json::Value result = run.document()["results"][0];
    EXPECT_EQ(result["path"], c.photo.string()) << c.name;
    // rfind from position 0 matches at the start alone, so this tests for a prefix.
    EXPECT_EQ(result["error"].get<std::string>().rfind(c.error, 0), 0u) << c.name << ": " << result["error"];
  }
}

TEST_F(UntrustedInputTest, CheckCarriesANameThatIsNotUtf8AndStillChecksTheFile) {
  const std::string name = "Strand\xFF\xFE.png";  // Latin-1 bytes from another system
  testing::makePicture(work / name, 480, 320);
  // Both names are relative to the child's working folder, and the second file does not exist.
  const LimitedRun run = runLimited(work.path(), {"--check", name, "missing.jpg"});
  expectBounded(run, "name that is not UTF-8");
  ASSERT_EQ(run.code, 0) << run.out;
  const json::Value results = run.document()["results"];
  ASSERT_EQ(results.size(), 2u) << run.out;
  // The path comes back absolute, with one replacement character for each of the two invalid
  // bytes, which JSON text could not carry.
  EXPECT_EQ(results[0]["path"], (work / "Strand\uFFFD\uFFFD.png").string());
  EXPECT_TRUE(results[0].contains("findings")) << results[0];
  EXPECT_EQ(results[1]["error"], "The photo could not be checked.");
}

// Each case spoils one thing in a freshly installed model, so the expected message can be traced
// to that change.
TEST_F(UntrustedInputTest, DescribeRefusesAModelFolderThatCannotBeTrusted) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& folder)> spoil;
    std::string error;  // part of the top-level "error"
  };
  const auto outside = work / "outside";
  std::filesystem::create_directories(outside);
  // mkfifo fails on an existing name, hence the removal first. Opening a FIFO for reading normally
  // blocks until a writer comes, which the hang guard would show.
  auto replaceWithFifo = [](const std::string& file) {
    return [file](const std::filesystem::path& folder) {
      std::filesystem::remove(folder / file);
      ASSERT_EQ(::mkfifo((folder / file).c_str(), 0600), 0);
    };
  };
  // The moved file keeps its contents, so its place is all that is wrong with it. The rename needs
  // both folders on one file system.
  auto linkOutside = [&](const std::string& file) {
    return [file, outside](const std::filesystem::path& folder) {
      std::filesystem::rename(folder / file, outside / file);
      std::filesystem::create_symlink(outside / file, folder / file);
    };
  };
  auto editConfig = [](const std::function<void(json::Value&)>& edit) {
    return [edit](const std::filesystem::path& folder) {
      json::Value config = json::parse(testing::readText(folder / "config.json"));
      edit(config);
      testing::writeText(folder / "config.json", config.dump());
    };
  };
  auto writeFile = [](const std::string& file, std::string bytes) {
    return [file, bytes](const std::filesystem::path& folder) { testing::writeText(folder / file, bytes); };
  };
  // 40 << 20 is 41943040 bytes, over the size limit, while the nested files of 1 MB and 512 KB
  // stay under it and so reach the depth check. The two INT64_MAX values wrap to -2, and with 18
  // to 16, so an unchecked sum would look plausible.
  const std::vector<Case> cases = {
      {"config.json is a FIFO", replaceWithFifo("config.json"), "config.json is not a regular file"},
      {"generation_config.json is a FIFO", replaceWithFifo("generation_config.json"),
       "generation_config.json is not a regular file"},
      {"preprocessor_config.json is a FIFO", replaceWithFifo("preprocessor_config.json"),
       "preprocessor_config.json is not a regular file"},
      {"tokenizer.json is a FIFO", replaceWithFifo("tokenizer.json"), "tokenizer.json is not a regular file"},
      {"config.json leads outside", linkOutside("config.json"), "config.json leads outside the model folder"},
      {"weights lead outside", linkOutside("model.safetensors"),
       "model.safetensors leads outside the model folder"},
      {"tokenizer.json of 40 MB", writeFile("tokenizer.json", std::string(40 << 20, '[')),
       "larger than 33554432 bytes"},
      {"tokenizer.json nested without end", writeFile("tokenizer.json", std::string(1 << 20, '[')),
       "nested deeper"},
      {"config.json nested without end", writeFile("config.json", std::string(1 << 19, '[')),
       "nested deeper"},
      {"mrope_section that wraps around", editConfig([](json::Value& c) {
         c["text_config"]["rope_scaling"]["mrope_section"] = {INT64_MAX, INT64_MAX, 18};
       }),
       "mrope_section does not sum"},
      {"chat template of a long operator chain",
       writeFile("chat_template.jinja", "{{ 1" + std::string(30000, '+') + " }}"), "nested too deeply"},
  };
  for (const Case& c : cases) {
    c.spoil(installTinyModel());
    const LimitedRun run = runLimited(work.path(), {"--describe", "--no-check", "a.jpg"});
    expectBounded(run, c.name);
    // Unlike a bad photo, a model that does not load fails the whole run, with the error at the
    // top level of the document. "a.jpg" is never created, as the run should not get that far.
    EXPECT_EQ(run.code, 70) << c.name << ": " << run.out << run.err;
    // A missing error becomes an empty string, so the checks below fail with the case's name
    // instead of throwing.
    const std::string error = run.document().value("error", "");
    EXPECT_EQ(error.rfind("The model could not be loaded: ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    // Clears what linkOutside moved here, so the next case starts with an empty folder.
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
  }
}

TEST_F(UntrustedInputTest, DescribeStopsATemplateThatWouldRunForEver) {
  const auto folder = installTinyModel();
  // The two loops ask for 10^12 rounds while producing no text, so a limit on output length would
  // not stop them.
  testing::writeText(folder / "chat_template.jinja",
                     "{% for i in range(1000000) %}{% for j in range(1000000) %}{% endfor %}{% endfor %}");
  testing::makePicture(work / "photo.png", 96, 64);
  const std::string photo = (work / "photo.png").string();
  const LimitedRun run = runLimited(work.path(), {"--describe", "--no-check", photo});
  expectBounded(run, "template that loops without end");
  // The model loads here and the failure comes while describing, so it belongs to the photo's
  // result and the exit code stays 0.
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::string error = run.document()["results"][0].value("error", "");
  EXPECT_NE(error.find("steps to render"), std::string::npos) << error;
}

}  // namespace
}  // namespace tavimond
