// The document worker's entry under libFuzzer: one request for a document of every parsed kind
// (the first input byte picks the kind, the rest is the file), served in-process over a real
// socket pair. Whatever the document, the reply must be framed correctly and decode: a head
// within the limits, exactly the announced body, a payload of a known type or a message.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "intake/worker_main.h"
#include "intake/worker_protocol.h"
#include "sys/channel.h"

namespace {

using namespace docextract;

constexpr std::array<std::string_view, 7> kKinds = {".pdf", ".txt", ".docx", ".html",
                                                    ".htm", ".rtf", ".doc"};

const std::string& scratch_dir() {
  static const std::string dir = [] {
    char name[] = "/tmp/docextract-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return dir;
}

void check(bool condition) {
  if (!condition) std::abort();
}

// Reads and checks one reply from `channel`.
void check_reply(int channel) {
  sys::DeadlineReader reader(channel, sys::DeadlineReader::Clock::now() + std::chrono::minutes(5));
  std::string line;
  check(reader.read_line(line, intake::kMaxWorkerHeadBytes) == sys::ReadStatus::kOk);
  std::optional<intake::WorkerReplyHead> head = intake::decode_reply_head(line);
  check(head.has_value());
  std::string body;
  check(reader.read_exactly(body, head->size) == sys::ReadStatus::kOk);
  if (head->outcome == intake::WorkerOutcome::kPayload) {
    check(head->type == "text"
              ? head->mime_type == "text/plain"
              : head->mime_type == "image/png" && body.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0);
  } else if (head->outcome == intake::WorkerOutcome::kIntakeError) {
    check(!body.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view kind = kKinds[data[0] % kKinds.size()];
  const std::string path = scratch_dir() + "/document" + std::string(kind);
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  sys::SocketPair channel = sys::socket_pair();
  check(sys::send_all(channel.first.get(), intake::encode_request({path, std::string(kind)})) == 0);
  // The reply may exceed what the socket buffers: it is read while it is written.
  std::thread reader([&] { check_reply(channel.first.get()); });
  sys::DeadlineReader requests(channel.second.get(),
                               sys::DeadlineReader::Clock::now() + std::chrono::minutes(5));
  // No fonts kept: each input is read as a first document.
  check(intake::serve_one_request(requests, channel.second.get(), nullptr) ==
        intake::Served::kAnswered);
  reader.join();
  ::unlink(path.c_str());
  return 0;
}
