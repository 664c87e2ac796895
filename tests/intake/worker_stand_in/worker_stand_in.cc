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
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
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

void misbehave(const std::string& stem) {
  if (stem == "crash") {
    // Past AddressSanitizer's handler, which would turn the crash into an exit with status 1.
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
  }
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
    misbehave(name.substr(0, name.rfind('.')));
  }
}
