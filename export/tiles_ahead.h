#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/cores.h"
#include "pyramid/web_tile_render.h"

namespace bmp2pyr {

class Pyramid;

// Renders an export's derived tiles on every core, ahead of the one writer
// that stores them in order: a derived tile is a decode and an encode, and
// they are most of an export's work, while the stored tiles are copies.
// At most `window` rendered tiles wait to be taken.
class TilesAhead {
 public:
  // The bytes of tile k of those to render, made with a renderer of the
  // calling thread's own.
  using Render = std::function<std::span<const uint8_t>(WebTileRenderer&, size_t k)>;

  // Starts `threads` threads (at least one), each with its own renderer of
  // `pyramid`, which must outlive this, over tiles 0 .. count - 1 in order.
  // `render` is called on those threads.
  TilesAhead(const Pyramid& pyramid, const TileLook& look, size_t count, Render render, int threads,
             size_t window);
  // Stops the threads; tiles not taken are dropped.
  ~TilesAhead();
  TilesAhead(const TilesAhead&) = delete;
  TilesAhead& operator=(const TilesAhead&) = delete;

  // The bytes of the next tile of those given, valid until the next call;
  // rethrows the Error its rendering met. Requires a tile left.
  std::span<const uint8_t> Next();

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
    std::exception_ptr error;
    bool done = false;
  };
  void Work(const Pyramid& pyramid, const TileLook& look);
  void StopThreads();

  const size_t count_;
  const Render render_;
  std::vector<Slot> slots_;  // tile k waits in slots_[k % size]
  std::vector<uint8_t> taken_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t claimed_ = 0;   // tiles handed to a thread
  size_t consumed_ = 0;  // tiles taken by Next
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they start once all above is made
};

// The derived tiles `derived` (kept by the caller, in the order they will
// be taken) rendered ahead on every core this process may use; nothing when
// there are none.
template <typename Tile>
std::optional<TilesAhead> DeriveAhead(const Pyramid& pyramid, const TileLook& look,
                                      const std::vector<Tile>& derived) {
  if (derived.empty()) return std::nullopt;
  const int threads = UsableCores();
  return std::optional<TilesAhead>(
      std::in_place, pyramid, look, derived.size(),
      [&derived](WebTileRenderer& r, size_t k) { return r.Bytes(derived[k]); }, threads,
      size_t(threads) * 8);
}

}  // namespace bmp2pyr
