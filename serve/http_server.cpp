#include "serve/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/path.h"
#include "serve/microhttpd_library.h"

namespace bmp2pyr {

struct HttpServer::Impl {
  WebService* service = nullptr;
  bool log = false;
  MHD_Daemon* daemon = nullptr;
  std::string bind;  // as a URL writes it: an IPv6 address in brackets
  std::atomic<uint16_t> port{0};
};

namespace {

std::string HeaderOf(MHD_Connection* connection, const char* name) {
  const char* value = Microhttpd().MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

// A stored tile up to this size is read into memory and sent from there:
// libmicrohttpd then sends header and body in one call, where a response
// from a descriptor costs a dup, a sendfile and a close besides. Larger
// ones go by sendfile, never copied through the server. (Held until sent:
// at most the connection limit times this.)
constexpr int64_t kSentFromMemory = 64 << 10;

MHD_Response* FromMemory(int descriptor, int64_t offset, int64_t length) {
  auto* bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
  if (!bytes) return nullptr;
  int64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(descriptor, bytes + done, static_cast<size_t>(length - done),
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  MHD_Response* response =
      done == length ? Microhttpd().MHD_create_response_from_buffer_with_free_callback(
                           static_cast<size_t>(length), bytes, [](void* p) { std::free(p); })
                     : nullptr;
  if (!response) std::free(bytes);
  return response;
}

MHD_Response* MakeResponse(const WebResponse& r) {
  if (r.descriptor >= 0 && r.length > 0 && r.length <= kSentFromMemory) {
    return FromMemory(r.descriptor, r.offset, r.length);
  }
  if (r.descriptor >= 0 && r.length > 0) {
    // libmicrohttpd closes the descriptor it is given once the response is
    // sent: a duplicate, so the snapshot keeps its own.
    const int fd = ::dup(r.descriptor);
    if (fd < 0) return nullptr;
    MHD_Response* response = Microhttpd().MHD_create_response_from_fd_at_offset64(
        static_cast<uint64_t>(r.length), fd, static_cast<uint64_t>(r.offset));
    if (!response) ::close(fd);
    return response;
  }
  if (r.bytes) {
    return Microhttpd().MHD_create_response_from_buffer(
        r.bytes->size(), const_cast<uint8_t*>(r.bytes->data()), MHD_RESPMEM_MUST_COPY);
  }
  return Microhttpd().MHD_create_response_from_buffer(
      r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
}

MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* /*upload_data*/, size_t* upload_data_size,
                  void** request_state) {
  auto& impl = *static_cast<HttpServer::Impl*>(cls);
  const bool readable = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
  // The first call comes with the headers. A GET or HEAD is answered once
  // the library knows the request whole: answered earlier, the connection
  // could not be kept alive. A body it brings is read in the calls between
  // and dropped (the library refuses an answer while a body is still
  // coming), and the request refused. Any other method is answered (405) at
  // once, its body unread, and the connection closed.
  static char headers_seen, body_seen;
  if (readable && *request_state == nullptr) {
    *request_state = &headers_seen;
    return MHD_YES;
  }
  if (readable && *upload_data_size > 0) {
    *upload_data_size = 0;
    *request_state = &body_seen;
    return MHD_YES;
  }
  *upload_data_size = 0;
  WebRequest request;
  request.method = method;
  request.path = url;
  request.hasBody = *request_state == &body_seen;
  request.host = HeaderOf(connection, MHD_HTTP_HEADER_HOST);
  // HTTP/1.0 clients may send no Host: the address they reached is it.
  // HTTP/1.1 requires one.
  if (request.host.empty()) {
    request.missingHost = std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
    request.host = impl.bind + ":" + std::to_string(impl.port.load());
  }
  request.ifNoneMatch = HeaderOf(connection, MHD_HTTP_HEADER_IF_NONE_MATCH);
  request.range = HeaderOf(connection, MHD_HTTP_HEADER_RANGE);
  std::string error;
  const WebResponse r = impl.service->Handle(request, &error);
  MHD_Response* response = MakeResponse(r);
  if (!response) return MHD_NO;
  for (const auto& [name, value] : r.headers) {
    Microhttpd().MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  const MHD_Result queued =
      Microhttpd().MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
  Microhttpd().MHD_destroy_response(response);
  if (impl.log) {
    const int64_t bytes = r.descriptor >= 0 ? r.length
                          : r.bytes         ? static_cast<int64_t>(r.bytes->size())
                                            : static_cast<int64_t>(r.body.size());
    // The method and the path are the client's: their control bytes are
    // shown escaped, so that a request can neither forge a line of the log
    // nor send escapes to a terminal.
    std::fprintf(stderr, "%s %s %d %lld%s%s\n", Printable(method).c_str(), Printable(url).c_str(),
                 r.status, static_cast<long long>(bytes), error.empty() ? "" : " ",
                 Printable(error).c_str());
  }
  return queued;
}

}  // namespace

HttpServer::HttpServer(WebService& service, const HttpServerOptions& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->service = &service;
  impl_->log = options.log;
  impl_->bind = options.bind;
  impl_->port = options.port;
  const std::string where = options.bind + ":" + std::to_string(options.port);
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* address = nullptr;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO;
  if (::inet_pton(AF_INET, options.bind.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(options.port);
    address = reinterpret_cast<const sockaddr*>(&v4);
  } else if (::inet_pton(AF_INET6, options.bind.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(options.port);
    address = reinterpret_cast<const sockaddr*>(&v6);
    flags |= MHD_USE_IPv6;
    impl_->bind = "[" + options.bind + "]";
  } else {
    throw Error(where, "not an IP address to listen on");
  }
  impl_->daemon = Microhttpd().MHD_start_daemon(
      flags, options.port, nullptr, nullptr, &Answer, impl_.get(), MHD_OPTION_SOCK_ADDR, address,
      MHD_OPTION_THREAD_POOL_SIZE, options.threads, MHD_OPTION_CONNECTION_LIMIT,
      options.connectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, options.timeoutSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.connectionBytes, MHD_OPTION_END);
  if (!impl_->daemon) {
    throw Error(where, std::string("cannot listen: ") + std::strerror(errno ? errno : EADDRINUSE));
  }
  const MHD_DaemonInfo* info =
      Microhttpd().MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  impl_->port = info ? info->port : options.port;
}

HttpServer::~HttpServer() {
  if (impl_->daemon) Microhttpd().MHD_stop_daemon(impl_->daemon);
}

uint16_t HttpServer::port() const { return impl_->port; }

}  // namespace bmp2pyr
