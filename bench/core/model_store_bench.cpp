// Digest speed of a model file: ModelStore::sha256 reads a 64 MiB file in 8 MiB chunks; the baseline
// hashes the same bytes already in memory, so the ratio is the cost of reading the file.
#include "core/models/model_store.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr std::size_t fileBytes = 64 * 1024 * 1024;

const std::string& content() {
  static const std::string bytes = [] {
    std::string data(fileBytes, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    return data;
  }();
  return bytes;
}

const std::filesystem::path& file() {
  static const std::filesystem::path path = [] {
    const auto where = std::filesystem::temp_directory_path() / "tavimond-bench-sha256.bin";
    std::ofstream(where, std::ios::binary).write(content().data(), static_cast<std::streamsize>(fileBytes));
    return where;
  }();
  return path;
}

void BM_Sha256OfFile(benchmark::State& state) {
  file();  // written before the clock starts
  for (auto _ : state) benchmark::DoNotOptimize(tavimond::ModelStore::sha256(file()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
}
BENCHMARK(BM_Sha256OfFile)->Unit(benchmark::kMillisecond);

void BM_Sha256BaselineInMemory(benchmark::State& state) {
  content();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(content().data(), content().size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
}
BENCHMARK(BM_Sha256BaselineInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove(file(), ignored);
  return 0;
}
