/*
 * Opens raw TCP connections to a server on the loopback interface, sends bytes exactly as given
 * and collects what comes back under a deadline. The multipart helpers build a request head and
 * body as separate strings, so a test can send them in pieces or leave one out. Replies stay plain
 * strings, which the parsing helpers search for the blank line that ends the head; reading a reply
 * uses the same header lookup to learn how long the body is.
 */
#include "raw_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace docextract::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Takes a fixed deadline instead of a duration, so calls in a loop share one budget: with 10 s
// allowed and 7 s spent, the next wait gets at most 3 s.
bool wait_readable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd polled{fd, POLLIN, 0};
  return ::poll(&polled, 1, static_cast<int>(left.count())) > 0;
}

std::string lower(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char matters because tolower is undefined for negative values. Each byte
  // maps to one byte, so offsets in the result also fit the original text.
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace

RawConnection::RawConnection(int port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding comes first because it fixes the client address the server sees; the source port stays
  // 0, so the kernel picks a free one.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close();
  }
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // The reset makes a second call harmless, so the destructor can follow an explicit close.
  fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error instead of a SIGPIPE that would end the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::string RawConnection::read_reply(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string answer;
  char buffer[4096];
  while (wait_readable(fd_, deadline)) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
    const size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const std::string length = header_of(answer, "Content-Length");
    // A head ending at offset 100 with Content-Length 15 is complete at 100 + 4 + 15 = 119 bytes.
    // Without that header, reading goes on until the peer closes or time runs out.
    if (!length.empty() && answer.size() >= end + 4 + std::stoul(length)) break;
  }
  return answer;
}

bool RawConnection::closed_by_server(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (wait_readable(fd_, deadline)) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

std::string multipart_head(std::string_view path, long long length) {
  std::string head = "POST " + std::string(path) +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: multipart/form-data; boundary=" +
                     std::string(kBoundary) + "\r\n";
  // A negative length selects chunked encoding; 0 still announces an empty body.
  head += length >= 0 ? "Content-Length: " + std::to_string(length) + "\r\n"
                      : std::string("Transfer-Encoding: chunked\r\n");
  return head + "\r\n";
}

std::string multipart_body(std::string_view filename, std::string_view content) {
  return "--" + std::string(kBoundary) +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + std::string(filename) +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(content) + "\r\n--" +
         std::string(kBoundary) + "--\r\n";
}

std::size_t count_files(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

int status_of(std::string_view reply) {
  // "HTTP/1.1 " takes 9 characters and the code 3 more, hence the minimum of 12.
  if (!reply.starts_with("HTTP/1.") || reply.size() < 12) return 0;
  return std::atoi(std::string(reply.substr(9, 3)).c_str());
}

std::string body_of(std::string_view reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string_view::npos ? "" : std::string(reply.substr(end + 4));
}

std::string header_of(std::string_view reply, std::string_view name) {
  const std::string head = lower(reply.substr(0, reply.find("\r\n\r\n")));
  // The leading line break ties the match to the start of a header line, so "Length" does not
  // match inside "Content-Length".
  const std::string key = "\r\n" + lower(name) + ":";
  const size_t at = head.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  const size_t end = head.find("\r\n", start);
  std::string value(reply.substr(start, end - start));
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

}  // namespace docextract::testing
