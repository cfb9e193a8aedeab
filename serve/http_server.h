#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serve/web_service.h"

namespace bmp2pyr {

struct HttpServerOptions {
  std::string bind = "127.0.0.1";   // an IPv4 or IPv6 address
  uint16_t port = 8080;             // 0: any free port (see HttpServer::port)
  unsigned threads = 4;             // each serves many connections, event-driven
  unsigned connectionLimit = 1024;  // more are refused at accept
  unsigned timeoutSeconds = 15;     // an idle or slow connection is closed after this
  // Memory of a connection: the request line and headers must fit in about
  // half of it, else 414 or 431.
  size_t connectionBytes = 32 * 1024;
  bool log = false;  // one line per request on standard error
};

// An HTTP/1.1 server (libmicrohttpd) that hands every request to a
// WebService. Stored tiles go out from their level file: read into memory
// up to 64 KiB, with sendfile beyond.
// Runs on its own threads from construction to destruction.
class HttpServer {
 public:
  // Throws Error "<bind>:<port>: ..." when it cannot listen there.
  HttpServer(WebService& service, const HttpServerOptions& options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port it listens on (the one chosen when 0 was asked for).
  uint16_t port() const;

  struct Impl;  // the library's daemon and what its callbacks reach

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace bmp2pyr
