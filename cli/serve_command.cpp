// pyrtool serve: the pyramids to web viewers over HTTP, straight from the
// level files.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/error.h"
#include "serve/http_server.h"
#include "serve/web_service.h"
#include "web/escape.h"

namespace bmp2pyr::cli {
namespace {

struct ServeOptions {
  std::vector<std::string> pyramids;
  std::string bind = "127.0.0.1";
  uint16_t port = 8080;
  unsigned threads = 4;
  std::string background = "ffffff";
  unsigned cacheMib = 64;
  bool log = false;
};

// Sets up the pyramids, then the service over them, then the server over the service, and sleeps
// until a stop signal. The order of the locals matters: they are destroyed in reverse, so the
// server goes before the service and the pyramids it was built on.
int Serve(const ServeOptions& options) {
  WebServiceOptions service_options;
  // Widened before the shift: the largest value the option allows, 65536 MiB, is 2^36 bytes and
  // would not fit a 32-bit unsigned. The default of 64 gives 67108864 bytes.
  service_options.cacheBytes = size_t{options.cacheMib} << 20;
  service_options.webDir = WebFolder();
  WebLookRequest look;
  // Dereferenced without a test, so the background has to be a colour that ParseColour accepts;
  // the command puts the option through ColourValidator first.
  ColourBytes(*ParseColour(options.background), look.background);
  ServedPyramids pyramids(options.pyramids, look);

  // SIGINT and SIGTERM are taken by sigwait below: blocked before the
  // server's threads start, which inherit the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A client that goes away mid-response must not end the server.
  signal(SIGPIPE, SIG_IGN);

  HttpServerOptions http;
  http.bind = options.bind;
  http.port = options.port;
  http.threads = options.threads;
  http.log = options.log;
  WebService service(pyramids, service_options);
  HttpServer server(service, http);
  // A colon in the address marks IPv6, which a URL needs in brackets: "::1" with port 8080 becomes
  // "[::1]:8080". The port is asked of the server because option value 0 means any free one.
  const std::string host =
      (options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind) +
      ":" + std::to_string(server.port());
  std::printf("pyrtool serve: http://%s/ (%zu pyramid%s; Ctrl-C stops)\n", host.c_str(),
              pyramids.ids().size(), pyramids.ids().size() == 1 ? "" : "s");
  for (const std::string& id : pyramids.ids()) {
    std::printf("  %s  http://%s/view/%s\n", id.c_str(), host.c_str(), UrlPart(id).c_str());
  }
  // Output to a pipe or file is buffered in full, so without this the address could stay unseen
  // for as long as the server runs.
  std::fflush(stdout);
  int signal_number = 0;
  // This thread only waits while the server's threads answer. Either signal ends the wait, and
  // returning normally lets the destructors run and gives exit code 0.
  sigwait(&stop, &signal_number);
  return 0;
}

}  // namespace

void AddServeCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* cmd = app.add_subcommand(
      "serve",
      "Serve pyramids to web viewers over HTTP (IIIF, XYZ tiles, viewer pages), read-only");
  cmd->set_version_flag("--version", app.version());
  cmd->add_option("PYRAMID", options->pyramids,
                  "Pyramid folders, or any of their N.pyr files; each is known by its "
                  "folder's name")
      ->required();
  cmd->add_option("--bind", options->bind,
                  "Address to listen on; the default serves this machine only, 0.0.0.0 (or ::) "
                  "shares the pyramids with the network")
      ->capture_default_str();
  cmd->add_option("--port", options->port, "Port to listen on (0: any free port)")
      ->capture_default_str();
  cmd->add_option("--threads", options->threads,
                  "Threads answering requests, each serving many connections")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  // Six hex digits without a leading #, as in the default ffffff.
  cmd->add_option("--background", options->background,
                  "Colour RRGGBB (hex) of the padding of edge tiles and of tiles without pixels")
      ->capture_default_str()
      ->check(ColourValidator());
  cmd->add_option("--cache-mib", options->cacheMib, "Memory for tiles the server derives, MiB")
      ->capture_default_str()
      ->check(CLI::Range(1, 65536));
  cmd->add_flag("--log", options->log, "One line per request on standard error");
  cmd->callback([&action, options] { action = [options] { return Serve(*options); }; });
}

}  // namespace bmp2pyr::cli
