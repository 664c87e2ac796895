// A stand-in for the program as a document worker: it reads requests as a worker does and then
// misbehaves as the stem of the document's name says:
//   crash        ends with SIGSEGV
//   garbage      writes a line that is no reply head
//   oversized    announces a body above the reply limit
//   silent-exit  exits with status 3 without a reply
//   hang         never answers
//   hog          takes 2 GiB of memory, then replies as a worker that ran out of memory would
//   spin         lowers its processor-time allowance to 1 s and computes forever
//   pid          replies with a text payload holding its process id
//   slow-pid     the same after half a second
//   slower-pid   the same after three seconds
//   picture-N    replies with an image payload of N MiB
// A document read page by page opens a session of as many pages as the stem's number says;
// each page asked for is a picture whose bytes name the page and this process, and leaves a
// file "read-K" beside the document once sent. After the number, any of:
//   -crash-K     page K ends the worker with SIGSEGV
//   -last-K      page K is answered only once every other page has been read (at most 30 s;
//                its bytes then say "waited out")
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "intake/extension.h"
#include "intake/worker_protocol.h"
#include "sys/channel.h"

namespace {

using namespace docextract;

void reply(const std::string& head, const std::string& body = {}) {
  (void)sys::send_all(STDIN_FILENO, head + body);
}

void text_reply(const std::string& text) {
  const service::DocumentPayload payload{"text", text, "", "text/plain"};
  reply(intake::encode_payload_head(payload), text);
}

void crash() {
  // Past AddressSanitizer's handler, which would turn the crash into an exit with status 1.
  ::signal(SIGSEGV, SIG_DFL);
  ::raise(SIGSEGV);
}

void misbehave(const std::string& stem) {
  if (stem == "crash") crash();
  if (stem == "garbage") reply("this is not a reply\n");
  if (stem == "oversized") {
    reply("{\"outcome\":\"payload\",\"type\":\"text\",\"mime_type\":\"text/plain\",\"size\":" +
          std::to_string(intake::kMaxWorkerReplyBodyBytes + 1) + "}\n");
  }
  if (stem == "silent-exit") std::_Exit(3);
  if (stem == "hang") ::pause();
  if (stem == "hog") {
    try {
      std::vector<char> memory(size_t{2} << 30, 'x');
      text_reply("allocated " + std::to_string(memory.size()));
    } catch (const std::bad_alloc&) {
      reply(intake::encode_error_head(intake::WorkerOutcome::kOutOfMemory, 0));
    }
  }
  if (stem == "spin") {
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_cur = 1;
    ::setrlimit(RLIMIT_CPU, &cpu);
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
  }
  if (stem.rfind("picture-", 0) == 0) {
    service::DocumentPayload payload{"image", {}, "", "image/png"};
    payload.image.bytes.assign(std::stoul(stem.substr(8)) << 20, 'p');
    reply(intake::encode_payload_head(payload), payload.image.bytes);
  }
  if (stem == "slow-pid") ::usleep(500'000);
  if (stem == "slower-pid") ::usleep(3'000'000);
  if (stem == "pid" || stem == "slow-pid" || stem == "slower-pid") {
    text_reply(std::to_string(::getpid()));
  }
}

// Whether every page up to `pages` but `page` has been read, as the files beside the document
// say.
bool others_read(const std::filesystem::path& dir, int pages, int page) {
  for (int other = 1; other <= pages; ++other) {
    if (other != page && !std::filesystem::exists(dir / ("read-" + std::to_string(other)))) {
      return false;
    }
  }
  return true;
}

// A page session as the stem "<pages>[-crash-K][-last-K]" says; false when the channel closed.
bool serve_session(sys::DeadlineReader& reader, const std::filesystem::path& path,
                   const std::string& stem) {
  std::vector<std::string> words;
  for (size_t start = 0; start <= stem.size();) {
    const size_t dash = std::min(stem.find('-', start), stem.size());
    words.push_back(stem.substr(start, dash - start));
    start = dash + 1;
  }
  const int pages = std::stoi(words[0]);
  int crash_page = 0;
  int last_page = 0;
  for (size_t i = 1; i + 1 < words.size(); i += 2) {
    (words[i] == "crash" ? crash_page : last_page) = std::stoi(words[i + 1]);
  }
  reply(intake::encode_document_head(pages));
  for (;;) {
    std::string line;
    if (reader.read_line(line, intake::kMaxWorkerHeadBytes) != sys::ReadStatus::kOk) return false;
    const std::optional<int> page = intake::decode_page_command(line);
    if (!page) return false;
    if (*page == 0) break;
    if (*page == crash_page) crash();
    std::string bytes = "page " + std::to_string(*page) + " by " + std::to_string(::getpid());
    if (*page == last_page) {
      const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!others_read(path.parent_path(), pages, *page)) {
        if (std::chrono::steady_clock::now() > give_up_at) {
          bytes += ", waited out";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    reply(intake::encode_page_head(*page, intake::kPicturePage, "image/png", bytes.size()), bytes);
    std::ofstream(path.parent_path() / ("read-" + std::to_string(*page)));
  }
  reply(intake::encode_end_head());
  return true;
}

}  // namespace

int main() {
  sys::DeadlineReader reader(STDIN_FILENO, sys::DeadlineReader::Clock::time_point::max());
  for (;;) {
    std::string line;
    if (reader.read_line(line, intake::kMaxWorkerHeadBytes) != sys::ReadStatus::kOk) return 0;
    const auto head = intake::decode_request_head(line);
    std::string path;
    if (!head || reader.read_exactly(path, head->path_size) != sys::ReadStatus::kOk) return 65;
    std::string name = intake::final_component(path);
    const std::string stem = name.substr(0, name.rfind('.'));
    if (head->pages == 0) {
      misbehave(stem);
    } else if (!serve_session(reader, path, stem)) {
      return 0;
    }
  }
}
