// asset_serving_bench: what serving the largest embedded web file costs. `AssetTable::get`
// decompresses the whole file on every request; the reference is reading the same file from the
// web build output on disk (warm page cache) in the same run.
//
//   asset_serving_bench [iterations]      (default 50)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace qvn::config {
// Declared by hand, so this line has to be kept in step with the definition. The result is a
// reference to a table that main only borrows.
const shell::AssetTable& embedded_assets();
}

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double median_ms;
  double min_ms;
};

// Needs at least one iteration, since the result reads the first and the middle sample; main
// clamps its argument for that reason.
template <typename Body>
Timing measure(int iterations, Body body) {
  std::vector<double> times;
  for (int i = 0; i < iterations; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(times);
  // With an even count this takes the upper of the two middle samples: for 50 runs it is index 25,
  // the 26th smallest.
  return {times[times.size() / 2], times.front()};
}

std::string size_text(std::size_t bytes) {
  char text[32];
  // Units are decimal, so 1000000 bytes prints as "1.00 MB" and 250000 as "250.0 kB".
  if (bytes < 1000000) {
    std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f MB", bytes / 1e6);
  }
  return text;
}

// The plain way a file server would read a whole file: size it, then one read.
std::string read_disk(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opening at the end makes tellg the file size. A file that cannot be opened gives -1, which is
  // clamped to 0, so the result is an empty string and not a huge allocation.
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument means one iteration.
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const qvn::shell::AssetTable& table = qvn::config::embedded_assets();
  const auto entries = table.entries();
  if (entries.empty()) {
    std::printf("the embedded table is empty: build the web application (%s) and rebuild\n",
                QVN_WEB_DIST);
    return 0;
  }

  std::size_t stored = 0, original = 0;
  for (const auto& entry : entries) {
    stored += entry.size;
    original += entry.original_size;
  }
  std::printf("table: %zu files, %s stored, %s original (stored/original %.1f%%)\n", entries.size(),
              size_text(stored).c_str(), size_text(original).c_str(),
              original ? 100.0 * stored / original : 0.0);

  // The table is known to hold an entry here, so the iterator can be dereferenced. On a tie the
  // first entry wins.
  const auto largest =
      std::ranges::max_element(entries, {}, &qvn::shell::EmbeddedAsset::original_size);
  const std::string key(largest->key);
  // The key's first character is dropped because a leading slash would make the right side
  // absolute, and operator/ would then discard QVN_WEB_DIST.
  const std::filesystem::path disk_path = std::filesystem::path(QVN_WEB_DIST) / key.substr(1);
  std::printf("largest: %s, %s original, %s stored\n", key.c_str(),
              size_text(largest->original_size).c_str(), size_text(largest->size).c_str());

  // These untimed calls check that both sides work and bring the disk file into the page cache
  // before the measuring starts.
  const auto served = table.get(key);
  const std::string on_disk = read_disk(disk_path);
  if (!served) {
    std::printf("get(%s) failed\n", key.c_str());
    return 1;
  }
  // A difference is only reported. The timings still run, and each rate below uses the size of its
  // own copy.
  if (*served != on_disk) {
    std::printf("note: %s on disk differs from the embedded copy (rebuild to refresh)\n",
                disk_path.c_str());
  }

  std::size_t sink = 0;  // keeps the work observable
  const Timing get = measure(iterations, [&] { sink += table.get(key)->size(); });
  const Timing disk = measure(iterations, [&] { sink += read_disk(disk_path).size(); });
  std::printf("%d iterations\n", iterations);
  // Bytes / 1e3 / ms equals MB/s: 2000000 bytes in 4 ms is 2000 / 4 = 500 MB/s.
  std::printf("  get (Brotli decode)   median %8.3f ms  min %8.3f ms  %7.1f MB/s\n", get.median_ms,
              get.min_ms, largest->original_size / 1e3 / get.median_ms);
  std::printf("  disk (std::ifstream)  median %8.3f ms  min %8.3f ms  %7.1f MB/s\n", disk.median_ms,
              disk.min_ms, on_disk.size() / 1e3 / disk.median_ms);
  std::printf("  ratio get/disk        median %8.2f x   min %8.2f x\n",
              get.median_ms / disk.median_ms, get.min_ms / disk.min_ms);
  return sink == 0 ? 1 : 0;
}
