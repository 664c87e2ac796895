// The HTTP extraction API: POST /api/extract_<key> for every built row of the document-type
// table, the document in the multipart field "file", the ExtractionResult as the JSON reply.
//
//   ApiServer server(paths);
//   int port = server.bind("127.0.0.1", 0);  // tests: any free port
//   server.listen();                          // blocks until stop()
//
// or, at start-up, run_api_server(paths) on a thread of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/api_access.h"
#include "app/extraction_outcome.h"
#include "app/http_server.h"
#include "app/paths.h"
#include "service/ai_service.h"

namespace docextract::app {

inline constexpr int kApiPort = 5000;
// Model calls take tens of seconds and cost no CPU while they wait: many run at once, each on
// a thread of its own. Requests beyond them wait in a queue; beyond that they get 503.
inline constexpr size_t kApiJobs = 256;
inline constexpr size_t kApiWaitingJobs = 1024;
// Larger request bodies get 413, before they are read when their length is announced.
inline constexpr size_t kMaxRequestBytes = size_t{256} * 1024 * 1024;

// How a result that the operation returned becomes the reply's record.
using ResultRecord = std::function<Json(const service::ExtractionResult& result)>;
// service::to_json: the result record as it is.
Json plain_record(const service::ExtractionResult& result);

// A new AIService built from freshly loaded settings.
service::AIService _get_ai(const Paths& paths);

// Stores the uploaded `file` in UPLOAD_DIR, runs `operation` on the stored copy, deletes the
// copy and makes the reply: 400 when there is no file, 200 with the result (also a failed
// one), 500 with a failure record when the operation raises.
InboundReply _handle_api_extract(const Paths& paths, const std::optional<FormPart>& file,
                                 const ExtractFunction& operation);
// The same for a request whose file part the server has stored as it arrived (`request.upload`;
// `request.upload_error` when it could not be stored). The copy is deleted afterwards.
InboundReply _handle_api_extract(const InboundRequest& request, const ExtractFunction& operation,
                                 const ResultRecord& record = plain_record);

// The longest file name the file systems in use take (NAME_MAX), and the part of a stored name
// before the client's: 32 hexadecimal digits and "_".
inline constexpr size_t kMaxStoredNameBytes = 255;
inline constexpr size_t kStoredNamePrefixBytes = 33;

// The name under which a client's file `client_name` is stored: 32 hexadecimal digits of a
// random UUID, "_", the sanitised name, its stem shortened to keep the whole within
// kMaxStoredNameBytes.
std::string stored_upload_name(std::string_view client_name);

inline constexpr size_t kApiConnections = 1024;
inline constexpr size_t kApiConnectionsPerAddress = 256;

// The server's limits: the defaults, or fewer jobs and connections where the open-file limit
// requires it (limits_for_open_files); tests set their own.
struct ApiServerLimits {
  size_t max_request_bytes = kMaxRequestBytes;
  size_t jobs = kApiJobs;
  size_t waiting_jobs = kApiWaitingJobs;
  size_t connections = kApiConnections;
  size_t connections_per_address = kApiConnectionsPerAddress;
};

// Descriptors the program keeps apart from the API's connections and requests (standard
// streams, listening and polling sockets, waiting document workers, the keyring's connection,
// the window's page server), and those one running request may hold at once besides its
// connection (its stored copy, a document worker's channel, two provider connections, a
// picture's copy for GigaChat, one to spare).
inline constexpr uint64_t kReservedDescriptors = 128;
inline constexpr uint64_t kDescriptorsPerRequest = 6;

// `wanted`, with jobs and connections cut so that together they never need more than
// `open_files` descriptors: running requests take at most half of what is left after the
// reserve, idle connections the rest.
ApiServerLimits limits_for_open_files(uint64_t open_files, ApiServerLimits wanted = {});

// The reply body for `value`: status `status`, application/json, sorted and ASCII-escaped.
InboundReply json_reply(int status, const Json& value);

class Metrics;

class ApiServer {
 public:
  explicit ApiServer(Paths paths, ApiServerLimits limits = {}, ApiServiceOptions service = {});
  ~ApiServer();

  // Returns the bound port; throws std::runtime_error (Russian) when it cannot be taken.
  int bind(const std::string& host, int port);
  void listen();
  void stop();

 private:
  Paths paths_;
  std::unique_ptr<Metrics> metrics_;  // the service mode's; before server_, which feeds it
  std::unique_ptr<HttpServer> server_;
};

// Serves the API on all interfaces, port 5000, until the process ends. When the port cannot
// be taken, reports the cause on stderr and returns.
void run_api_server(const Paths& paths, const std::string& host = "0.0.0.0", int port = kApiPort,
                    const ApiServiceOptions& service = {});

}  // namespace docextract::app
