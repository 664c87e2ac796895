// Test helpers that speak HTTP over plain sockets, for requests no ordinary client sends:
// heads of any size, bodies that trickle or stop, clients from other loopback addresses.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace docextract::testing {

// A TCP connection to 127.0.0.1:`port`, from `source` (another loopback address, so that a
// limit per client address sees a different client). Closed by the destructor.
class RawConnection {
 public:
  explicit RawConnection(int port, const char* source = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all of `bytes`; false when the server stopped taking them.
  bool send(std::string_view bytes);
  // Reads until a whole reply (head and a body of its Content-Length) has come, the server
  // closes, or `limit` passes. Returns what came.
  std::string read_reply(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True when the server has closed the connection (read returns its end) within `limit`.
  bool closed_by_server(std::chrono::milliseconds limit);
  void close();

 private:
  int fd_ = -1;
};

// The head of a multipart POST to `path` whose one part `file` holds a file named
// `filename`; `length` is the announced Content-Length, or none for a chunked body.
std::string multipart_head(std::string_view path, long long length);
// The multipart body of one file part.
std::string multipart_body(std::string_view filename, std::string_view content);
inline constexpr std::string_view kBoundary = "docextract-test-boundary";

// Status code of a reply ("HTTP/1.1 413 ..." → 413), 0 when there is none.
int status_of(std::string_view reply);
// The body of a reply (after the head), "" when there is none.
std::string body_of(std::string_view reply);
// The value of header `name` in a reply's head (ASCII case ignored), "" when absent.
std::string header_of(std::string_view reply, std::string_view name);

// How many entries `folder` holds.
std::size_t count_files(const std::filesystem::path& folder);

// Polls `condition` until it holds (true) or `limit` passes (false).
template <typename Condition>
bool becomes_true(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace docextract::testing
