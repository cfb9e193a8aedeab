// pyrtool serve's service and HTTP server against pyramids the converter
// wrote: every web tile's pixels, raw payloads, a commit while clients
// read, and clients that hold connections without asking.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "pyramid/jpeg_decoder.h"
#include "pyramid/pyramid_reader.h"
#include "serve/http_server.h"
#include "serve/web_service.h"
#include "tests/bmp_fixture.h"
#include "tests/pyramid_fixture.h"

namespace bmp2pyr {
namespace {

using testing::BmpRecipe;
using testing::Rgb;
using testing::TempFolder;

BmpRecipe Gradient(int32_t width, int32_t height, bool inverted = false) {
  BmpRecipe r{.width = width, .height = height};
  r.color = [=](int32_t x, int32_t y) {
    const auto v = [&](int c) { return uint8_t(inverted ? 255 - c : c); };
    return Rgb{v(x * 255 / width), v(y * 255 / height),
               v(int(128 + 100 * std::sin((x + y) / 40.0)))};
  };
  return r;
}

// A socket with a deadline on every read and write.
class Socket {
 public:
  explicit Socket(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Socket() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
  }
  std::string ReadAll() {
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, size_t(n));
    return all;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// GET `path` on one connection of its own; status 0 when nothing came back.
HttpReply Get(uint16_t port, const std::string& path, const std::string& extra = "") {
  Socket s(port);
  HttpReply reply;
  if (!s.connected() || !s.Send("GET " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" +
                                extra + "\r\n")) {
    return reply;
  }
  const std::string all = s.ReadAll();
  const size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos || all.compare(0, 9, "HTTP/1.1 ") != 0) return reply;
  reply.status = std::atoi(all.c_str() + 9);
  size_t at = all.find("\r\n") + 2;
  while (at < end) {
    const size_t eol = all.find("\r\n", at);
    const std::string line = all.substr(at, eol - at);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      reply.headers[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    at = eol + 2;
  }
  reply.body = all.substr(end + 4);
  return reply;
}

RgbImage Decode(const std::string& jpeg, int32_t width, int32_t height) {
  RgbImage image;
  JpegDecoder decoder;
  decoder.Decode(std::span(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()), width,
                 height, image);
  return image;
}

// The largest mean difference over any 8 x 8 block between `tile` and the
// level's pixels at (x, y) (extract's composition); beyond the level, with
// the nearest level pixel (`nearest`) or white. With white, pixels within 8
// of the level's edge in the tile are left out: JPEG rings, and its halved
// colour bleeds, where a picture meets its padding.
double WorstBlock(const RgbImage& tile, const Pyramid& p, const PyramidLevel& level, int32_t x,
                  int32_t y, bool nearest) {
  const PixelRect inside =
      Intersect({x, y, tile.width, tile.height}, {0, 0, level.width(), level.height()});
  RgbImage want;
  if (!inside.empty()) ComposeRegion(p, level, inside, want);
  double worst = 0;
  for (int32_t by = 0; by < tile.height; by += 8) {
    for (int32_t bx = 0; bx < tile.width; bx += 8) {
      double sum = 0;
      int count = 0;
      for (int32_t ty = by; ty < std::min(by + 8, tile.height); ++ty) {
        for (int32_t tx = bx; tx < std::min(bx + 8, tile.width); ++tx) {
          const bool in = tx < inside.width && ty < inside.height;
          const bool near_edge =
              std::abs(tx - inside.width) < 8 || std::abs(ty - inside.height) < 8;
          if (!nearest && near_edge) continue;
          const int wx = std::min(tx, inside.width - 1), wy = std::min(ty, inside.height - 1);
          for (int k = 0; k < 3; ++k, ++count) {
            const int w = in || nearest ? want.Row(wy)[wx * 3 + k] : 255;
            sum += std::abs(tile.Row(ty)[tx * 3 + k] - w);
          }
        }
      }
      if (count > 0) worst = std::max(worst, sum / count);
    }
  }
  return worst;
}

class ServeTest : public ::testing::Test {
 protected:
  // 231 x 171 in tiles of 20: level 1 12 x 9 tiles, level 2 115 x 85 in
  // 6 x 5 (its last column 15 pixels), level 3 57 x 42 in one tile: IIIF
  // sizes round up where the levels rounded down.
  void Start(const std::string& folder) {
    pyramids = std::make_unique<ServedPyramids>(std::vector<std::string>{folder});
    service = std::make_unique<WebService>(*pyramids, WebServiceOptions{});
    HttpServerOptions options;
    options.port = 0;
    options.threads = 2;
    options.timeoutSeconds = 5;
    server = std::make_unique<HttpServer>(*service, options);
    port = server->port();
  }
  TempFolder dir;
  std::unique_ptr<ServedPyramids> pyramids;
  std::unique_ptr<WebService> service;
  std::unique_ptr<HttpServer> server;
  uint16_t port = 0;
};

TEST_F(ServeTest, IiifTilesOfEveryScaleFactorShowTheLevelsPixels) {
  const std::string folder = testing::MakePyramid(dir / "a", Gradient(231, 171), 20);
  Start(folder);
  const Pyramid p = Pyramid::Open(folder);
  const int64_t W = 231, H = 171, edge = 20;
  int stored = 0, derived = 0;
  for (int number = 1; number <= 3; ++number) {
    const PyramidLevel& level = *p.FindLevel(number);
    const int64_t s = LevelScale(number);
    for (int64_t y = 0; y < H; y += edge * s) {
      for (int64_t x = 0; x < W; x += edge * s) {
        const int64_t w = std::min(edge * s, W - x), h = std::min(edge * s, H - y);
        // The size OpenSeadragon asks for: rounded up.
        const int64_t sw = (w + s - 1) / s, sh = (h + s - 1) / s;
        const std::string path = "/iiif/pyr/" + std::to_string(x) + "," + std::to_string(y) + "," +
                                 std::to_string(w) + "," + std::to_string(h) + "/" +
                                 std::to_string(sw) + "," + std::to_string(sh) + "/0/default.jpg";
        SCOPED_TRACE(path);
        const HttpReply r = Get(port, path);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.headers.at("Content-Type"), "image/jpeg");
        const RgbImage tile = Decode(r.body, int32_t(sw), int32_t(sh));
        EXPECT_LT(WorstBlock(tile, p, level, int32_t(x / s), int32_t(y / s), true), 6.0);
        // A stored tile goes out as it is stored.
        const int64_t column = x / s / edge, row = y / s / edge;
        std::vector<uint8_t> payload;
        if (level.layout.tileCount() > 1) {
          p.ReadTilePayload(level, level.layout.TileIndex(int32_t(column), int32_t(row)), payload);
        }
        if (std::string(payload.begin(), payload.end()) == r.body) {
          ++stored;
        } else {
          ++derived;
        }
      }
    }
  }
  // Level 2's last column and row round up (6 x 5 tiles, 5 x 4 stored as
  // they are); level 3 is cut from its one tile.
  EXPECT_EQ(stored, 12 * 9 + 5 * 4);
  EXPECT_EQ(derived, 6 + 5 - 1 + 3 * 3);
  // The whole last level, as info.json's sizes offer it, is its stored tile.
  const HttpReply whole = Get(port, "/iiif/pyr/full/57,42/0/default.jpg");
  std::vector<uint8_t> payload;
  p.ReadTilePayload(*p.FindLevel(3), 0, payload);
  EXPECT_EQ(whole.body, std::string(payload.begin(), payload.end()));
}

TEST_F(ServeTest, XyzTilesOfEveryZoomArePaddedSquares) {
  const std::string folder = testing::MakePyramid(dir / "a", Gradient(231, 171), 20);
  Start(folder);
  const Pyramid p = Pyramid::Open(folder);
  // 12 tiles a side: zoom 4 is level 1, zoom 2 level 3.
  int tiles = 0;
  for (int z = 4; z >= 2; --z) {
    const int number = 4 - z + 1;
    const PyramidLevel& level = *p.FindLevel(number);
    const int64_t s = LevelScale(number);
    for (int64_t y = 0; y * 20 * s < 171; ++y) {
      for (int64_t x = 0; x * 20 * s < 231; ++x, ++tiles) {
        const std::string path = "/xyz/pyr/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
                                 std::to_string(y) + ".jpg";
        SCOPED_TRACE(path);
        const HttpReply r = Get(port, path);
        ASSERT_EQ(r.status, 200);
        EXPECT_LT(
            WorstBlock(Decode(r.body, 20, 20), p, level, int32_t(x * 20), int32_t(y * 20), false),
            8.0);  // encoded twice at quality 50; a tile 20 pixels off is at 15 or more
      }
    }
    const std::string past = "/xyz/pyr/" + std::to_string(z) + "/" +
                             std::to_string((231 + 20 * s - 1) / (20 * s)) + "/0.jpg";
    EXPECT_EQ(Get(port, past).status, 404) << past;
  }
  EXPECT_EQ(tiles, 12 * 9 + 6 * 5 + 3 * 3);
}

TEST_F(ServeTest, RawTilesAreTheStoredPayloadsAndRangesOfThem) {
  const std::string folder = testing::MakePyramid(dir / "a", Gradient(231, 171), 20);
  Start(folder);
  const Pyramid p = Pyramid::Open(folder);
  std::vector<uint8_t> payload;
  for (const PyramidLevel& level : p.levels()) {
    for (int64_t i = 0; i < level.tileCount; ++i) {
      const HttpReply r =
          Get(port, "/pyr/pyr/" + std::to_string(level.number) + "/" + std::to_string(i));
      ASSERT_EQ(r.status, 200);
      p.ReadTilePayload(level, i, payload);
      ASSERT_EQ(r.body, std::string(payload.begin(), payload.end()));
    }
  }
  p.ReadTilePayload(*p.FindLevel(1), 5, payload);
  const std::string whole(payload.begin(), payload.end());
  const HttpReply part = Get(port, "/pyr/pyr/1/5", "Range: bytes=10-29\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.substr(10, 20));
  EXPECT_EQ(part.headers.at("Content-Range"), "bytes 10-29/" + std::to_string(whole.size()));
  EXPECT_EQ(Get(port, "/pyr/pyr/1/5", "Range: bytes=-7\r\n").body, whole.substr(whole.size() - 7));
}

TEST_F(ServeTest, ACommitWhileClientsReadGivesTheOldOrTheNewPyramidWhole) {
  // References: the same two pictures converted elsewhere. Tiles are made
  // the same way every time, so a served tile must be byte for byte one of
  // theirs.
  const std::string old_folder = testing::MakePyramid(dir / "old", Gradient(231, 171), 20);
  const std::string new_folder = testing::MakePyramid(dir / "new", Gradient(231, 171, true), 20);
  const std::string served = testing::MakePyramid(dir / "a", Gradient(231, 171), 20);
  ServedPyramids references({old_folder, new_folder});
  WebService reference(references, WebServiceOptions{});
  auto bytes_of = [](const WebResponse& r) {
    if (r.bytes) return std::string(r.bytes->begin(), r.bytes->end());
    std::string b(size_t(r.length), '\0');
    EXPECT_EQ(::pread(r.descriptor, b.data(), b.size(), r.offset), ssize_t(b.size()));
    return b;
  };
  const std::vector<std::string> paths = {"/xyz/ID/4/3/2.jpg",
                                          "/xyz/ID/4/11/8.jpg",
                                          "/xyz/ID/2/1/1.jpg",
                                          "/iiif/ID/80,80,80,80/20,20/0/default.jpg",
                                          "/iiif/ID/full/57,42/0/default.jpg",
                                          "/pyr/ID/2/7"};
  std::map<std::string, std::pair<std::string, std::string>> expected;  // old, new
  for (const std::string& path : paths) {
    auto with = [&](const std::string& id) {
      std::string p = path;
      p.replace(p.find("ID"), 2, id);
      return bytes_of(reference.Handle({"GET", p, "test", "", ""}));
    };
    expected[path] = {with("pyr"), with("pyr-2")};
    ASSERT_NE(expected[path].first, expected[path].second) << path;
  }
  Start(served);
  std::atomic<bool> done{false};
  std::atomic<int> olds{0}, news{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 3; ++c) {
    clients.emplace_back([&, c] {
      for (size_t i = size_t(c); !done || i < size_t(c) + 20; ++i) {
        std::string path = paths[i % paths.size()];
        const auto [old_bytes, new_bytes] = expected[path];
        path.replace(path.find("ID"), 2, "pyr");
        const HttpReply r = Get(port, path);
        if (r.status == 200 && r.body == old_bytes) {
          ++olds;
        } else if (r.status == 200 && r.body == new_bytes) {
          ++news;
        } else {
          ++wrong;
        }
        if (i > 5000) break;  // bounded, whatever happens
      }
    });
  }
  // Converted again and again into the served folder, the pictures taking turns.
  for (int round = 0; round < 4; ++round) {
    const bool inverted = round % 2 == 0;
    testing::MakePyramid(dir / "a", Gradient(231, 171, inverted), 20);
  }
  testing::MakePyramid(dir / "a", Gradient(231, 171, true), 20);
  done = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
  // Once the last commit is done, every answer is the new pyramid's, under
  // a new ETag.
  for (const std::string& path : paths) {
    std::string p = path;
    p.replace(p.find("ID"), 2, "pyr");
    EXPECT_EQ(Get(port, p).body, expected[path].second) << p;
  }
}

TEST_F(ServeTest, ACommitIntoAFolderLongLeftAloneIsSeenAtOnce) {
  // A folder untouched for over a second is checked by its status alone;
  // the commit's renames must still be noticed by the next request.
  const std::string folder = testing::MakePyramid(dir / "a", Gradient(231, 171), 20);
  Start(folder);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const HttpReply before = Get(port, "/pyr/pyr/1/0");
  ASSERT_EQ(Get(port, "/pyr/pyr/1/0").body, before.body);  // from the quiet folder's snapshot
  testing::MakePyramid(dir / "a", Gradient(231, 171, true), 20);
  const HttpReply after = Get(port, "/pyr/pyr/1/0");
  std::vector<uint8_t> payload;
  const Pyramid now = Pyramid::Open(folder);
  now.ReadTilePayload(*now.FindLevel(1), 0, payload);
  EXPECT_NE(after.body, before.body);
  EXPECT_EQ(after.body, std::string(payload.begin(), payload.end()));
  EXPECT_NE(after.headers.at("ETag"), before.headers.at("ETag"));
}

TEST_F(ServeTest, ALevelRewrittenInPlaceIsNeverSentUnderItsOldETag) {
  // `cp` onto a level keeps its inode, and the quiet folder keeps its time:
  // the level's index and ETag must not outlive its bytes. Truncated in
  // place, it is answered, never dropped without a word.
  const std::string folder = testing::MakePyramid(dir / "a", Gradient(231, 171), 20);
  const std::string other = testing::MakePyramid(dir / "b", Gradient(231, 171, true), 20);
  Start(folder);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  for (const std::string path : {"/pyr/pyr/1/3", "/xyz/pyr/4/3/0.jpg", "/xyz/pyr/4/11/0.jpg"}) {
    SCOPED_TRACE(path);
    testing::MakePyramid(dir / "a", Gradient(231, 171), 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const HttpReply before = Get(port, path);
    ASSERT_EQ(before.status, 200);
    const std::vector<uint8_t> replacement = testing::ReadFile(other + "/1.pyr");
    {
      std::ofstream in_place(folder + "/1.pyr", std::ios::binary | std::ios::in | std::ios::out);
      in_place.write(reinterpret_cast<const char*>(replacement.data()),
                     std::streamsize(replacement.size()));
    }
    const HttpReply after = Get(port, path);
    ASSERT_EQ(after.status, 200);
    EXPECT_NE(after.headers.at("ETag"), before.headers.at("ETag"));
    EXPECT_NE(after.body, before.body);
    std::filesystem::resize_file(folder + "/1.pyr", 100);
    const HttpReply cut = Get(port, path);
    EXPECT_NE(cut.status, 0) << "the connection closed without an answer";
    EXPECT_NE(cut.status, 200);
  }
}

TEST_F(ServeTest, ClientsThatSendNothingDoNotStopTheOthers) {
  Start(testing::MakePyramid(dir / "a", Gradient(231, 171), 20));
  // Twice as many silent connections, and some with half a request, as the
  // server has threads, held open while others ask.
  std::vector<std::unique_ptr<Socket>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<Socket>(port));
    ASSERT_TRUE(idle.back()->connected());
    if (i % 4 == 0) idle.back()->Send("GET /xyz/pyr/4/0/0.jpg HTTP/1.1\r\nHost: te");
  }
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 25; ++i) {
        const std::string path =
            "/xyz/pyr/4/" + std::to_string((c + i) % 12) + "/" + std::to_string(i % 9) + ".jpg";
        if (Get(port, path).status == 200) ++ok;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 8 * 25);
}

// A folder's name is the pyramid's id: in the URLs of the documents it is
// percent-encoded, so that the tiles they name are found, and a name that
// is not UTF-8 still gives documents (U+FFFD in its place), not a 500.
TEST(ServeIds, NamesOfAnyBytesMakeWorkingDocuments) {
  testing::TempFolder dir;
  const std::string odd = "maps#1 a?b";
  const std::string bad = "city\xff";
  std::vector<std::string> folders;
  for (const std::string& name : {odd, bad}) {
    const std::string made = testing::MakePyramid(dir / ("src-" + std::to_string(folders.size())),
                                                  Gradient(231, 171), 20);
    std::filesystem::rename(made, dir / name);
    folders.push_back(dir / name);
  }
  ServedPyramids pyramids(folders);
  WebService service(pyramids, WebServiceOptions{});
  const auto get = [&](const std::string& path) {
    return service.Handle(WebRequest{"GET", path, "test", "", ""});
  };
  const WebResponse info = get("/iiif/" + odd + "/info.json");
  ASSERT_EQ(info.status, 200);
  EXPECT_NE(info.body.find("\"id\": \"http://test/iiif/maps%231%20a%3Fb\""), std::string::npos)
      << info.body;
  // The tile URL a viewer builds from that id, once the server decodes it.
  EXPECT_EQ(get("/iiif/" + odd + "/0,0,20,20/20,20/0/default.jpg").status, 200);
  for (const std::string& document :
       {"/iiif/" + bad + "/info.json", "/xyz/" + bad + "/tilejson.json",
        "/pyr/" + bad + "/levels.json"}) {
    const WebResponse r = get(document);
    EXPECT_EQ(r.status, 200) << r.body;
  }
  const WebResponse tile_json = get("/xyz/" + bad + "/tilejson.json");
  EXPECT_NE(tile_json.body.find("city\xef\xbf\xbd"), std::string::npos) << tile_json.body;
}

}  // namespace
}  // namespace bmp2pyr
