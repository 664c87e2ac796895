// Peak resident memory of building the payload of one large image. Run it once per
// measurement: the peak of a process only ever grows.
//
//   intake_peak_memory [megabytes]   (20 when not given)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "peak_rss.h"
#include "service/ai_service.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20;
  const size_t size = static_cast<size_t>(megabytes) * 1024 * 1024;

  docextract::testing::TempDir dir;
  const auto path = dir / "large.jpg";
  {
    // Written in small pieces so that writing adds nothing to the peak.
    std::ofstream out(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    uint32_t state = 12345;
    for (size_t written = 0; written < size; written += chunk.size()) {
      for (char& byte : chunk) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - written)));
    }
  }

  const long before = peak_rss_kb();
  const docextract::service::AIService ai(docextract::Json::object());
  const docextract::service::DocumentPayload payload = ai.process_file_for_ai(path.string());
  const long after = peak_rss_kb();

  const double file_mb = static_cast<double>(size) / (1024 * 1024);
  const double limit_mb = 3 * file_mb + 30;
  std::printf("file %.1f MB, Base64 %.1f MB\n", file_mb,
              static_cast<double>(payload.data.size()) / (1024 * 1024));
  std::printf("peak RSS before %.1f MB, after %.1f MB (growth %.1f MB); limit %.1f MB: %s\n",
              before / 1024.0, after / 1024.0, (after - before) / 1024.0, limit_mb,
              after / 1024.0 < limit_mb ? "within" : "OVER");
  return after / 1024.0 < limit_mb ? 0 : 1;
}
