#include "app/http_exchange.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "app/client_address.h"
#include "app/request_id.h"

namespace docextract::app {
namespace {

// The multipart parser's buffer for part headers. Part contents pass through it in pieces of
// at most its size, each written to the stored copy, so a body announced as large gets a
// larger one (made for each request, hence not for every small one) and is written in fewer
// pieces.
constexpr std::size_t kFormParserBufferBytes = std::size_t{16} * 1024;
constexpr std::size_t kLargeFormParserBufferBytes = std::size_t{64} * 1024;
constexpr std::size_t kLargeFormBytes = std::size_t{1} << 20;

MHD_Result collect_pair(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* pairs = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  pairs->emplace_back(key, value != nullptr ? value : "");
  return MHD_YES;
}

// Hands the pieces of a multipart body to the exchange's upload.
MHD_Result on_form_data(void* cls, MHD_ValueKind, const char* key, const char* filename,
                        const char*, const char*, const char* data, std::uint64_t offset,
                        size_t size) {
  HttpExchange& exchange = *static_cast<HttpExchange*>(cls);
  exchange.upload.take(key != nullptr ? key : "", filename != nullptr ? filename : "", offset,
                       std::string_view(data, size));
  return MHD_YES;
}

// The connection's peer address as text ("203.0.113.7", "::1"); "" when unknown.
std::string peer_address_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info != nullptr ? address_text(info->client_addr) : std::string();
}

}  // namespace

InboundReply error_reply(const HttpServerOptions& options, int status) {
  InboundReply reply = options.error_reply ? options.error_reply(status)
                                           : InboundReply{status, "", "text/plain", {}};
  reply.status = status;
  return reply;
}

HttpExchange::HttpExchange(const HttpServerOptions& given, ConnectionWatch& watch_of_connection,
                           ConnectionWatch::Id id, MHD_Connection* on, const char* method_name,
                           const char* url)
    : options(given),
      watch(watch_of_connection),
      connection(on),
      watch_id(id),
      method(method_name),
      path(url),
      upload(given.upload_field, given.store_upload) {
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_pair, &headers);
  request_id = request_id_for(view().header(kRequestIdHeader));
  client_address = client_of(peer_address_of(connection), view().header("X-Forwarded-For"),
                             options.trusted_proxies);
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_pair, &query);
}

HttpExchange::~HttpExchange() {
  if (form != nullptr) MHD_destroy_post_processor(form);
}

InboundRequest HttpExchange::view() const {
  InboundRequest request;
  request.method = method;
  request.path = path;
  request.body = body;
  request.headers.reserve(headers.size());
  for (const auto& [name, value] : headers) request.headers.emplace_back(name, value);
  request.query.reserve(query.size());
  for (const auto& [name, value] : query) request.query.emplace_back(name, value);
  request.upload = upload.upload();
  request.upload_name = upload.client_name();
  request.upload_error = upload.error();
  request.upload_busy = upload.busy();
  request.cancelled = stop.get_token();
  request.client_address = client_address;
  request.request_id = request_id;
  return request;
}

std::size_t HttpExchange::head_bytes() const {
  const MHD_ConnectionInfo* head =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  return head != nullptr ? head->header_size : 0;
}

std::optional<std::size_t> HttpExchange::announced_length() const {
  const char* value =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (value == nullptr) return std::nullopt;
  std::size_t length = 0;
  const char* end = value + std::strlen(value);
  const auto [stop, error] = std::from_chars(value, end, length);
  // A length too large to hold is over every limit.
  if (error == std::errc::result_out_of_range) return SIZE_MAX;
  if (error != std::errc() || stop != end) return std::nullopt;
  return length;
}

void HttpExchange::start_body(std::optional<std::size_t> length) {
  if (route->kind == RouteKind::exact_post) {
    const std::size_t parser_bytes =
        length && *length >= kLargeFormBytes ? kLargeFormParserBufferBytes : kFormParserBufferBytes;
    // Null for a body that is no form: it is read and dropped.
    form = MHD_create_post_processor(connection, parser_bytes, &on_form_data, this);
  }
}

bool HttpExchange::take_body(const char* data, std::size_t size) {
  received += size;
  if (options.max_body_bytes > 0 && received > options.max_body_bytes) return false;
  if (route->kind == RouteKind::post_under) {
    body.append(data, size);
  } else if (form != nullptr && !form_broken) {
    form_broken = MHD_post_process(form, data, size) != MHD_YES;
  }
  return true;
}

bool HttpExchange::end_body() {
  if (form != nullptr) {
    // Ending the parser hands over the last piece of the last part.
    form_broken |= MHD_destroy_post_processor(form) != MHD_YES;
    form = nullptr;
  }
  if (form_broken) return false;
  if (const StoredUpload* stored = upload.upload()) upload_path = stored->path();
  return true;
}

bool HttpExchange::queue(const InboundReply& reply, bool close) {
  status = reply.status;
  failure_kind = reply.failure_kind;
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return false;
  if (reply.status != 204) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
  }
  for (const auto& [name, value] : reply.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  MHD_add_response_header(response, kRequestIdHeader.data(), request_id.c_str());
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  if (options.allow_any_origin) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, "*");
  }
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

bool HttpExchange::refuse(const InboundReply& reply, bool close) {
  refused = true;
  upload.drop();
  std::string().swap(body);
  watch.reply(watch_id);
  return queue(reply, close);
}

bool HttpExchange::queue_file(const StaticFile& file, bool close) {
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat file_status {};
  if (fd < 0 || ::fstat(fd, &file_status) != 0) {
    if (fd >= 0) ::close(fd);
    return refuse(error_reply(options, 404), close);
  }
  MHD_Response* response =
      MHD_create_response_from_fd(static_cast<uint64_t>(file_status.st_size), fd);
  if (response == nullptr) {
    ::close(fd);
    return false;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, file.content_type.c_str());
  MHD_add_response_header(response, kRequestIdHeader.data(), request_id.c_str());
  if (options.allow_any_origin) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, "*");
  }
  refused = true;
  status = MHD_HTTP_OK;
  watch.reply(watch_id);
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

bool HttpExchange::refuse_mid_body(const InboundReply& reply, bool close) {
  refuse(reply, close);  // when the library does take it, it is queued
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
  if (info != nullptr && info->http_status != 0) return true;
  std::string raw = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                    MHD_get_reason_phrase_for(static_cast<unsigned>(reply.status)) +
                    "\r\nContent-Type: " + reply.content_type +
                    "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n" +
                    std::string(kRequestIdHeader) + ": " + request_id + "\r\nConnection: close\r\n";
  if (options.allow_any_origin) raw += "Access-Control-Allow-Origin: *\r\n";
  raw += "\r\n" + reply.body;
  const MHD_ConnectionInfo* socket =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (socket != nullptr) {
    [[maybe_unused]] const ssize_t sent =
        ::send(socket->connect_fd, raw.data(), raw.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(socket->connect_fd, SHUT_WR);
  }
  return false;
}

void HttpExchange::park() { MHD_suspend_connection(connection); }

void HttpExchange::resume() { MHD_resume_connection(connection); }

}  // namespace docextract::app
