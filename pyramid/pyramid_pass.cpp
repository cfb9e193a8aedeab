#include "pyramid/pyramid_pass.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <deque>
#include <memory>
#include <utility>

#include "platform/memory_arena.h"
#include "pyramid/reduce.h"

namespace bmp2pyr {
namespace {

std::atomic<int64_t> arena_misses{0};

// The rows of one tile row of a level: read from the source (level 1) or
// made by reduction of the level above (the others).
struct Band {
  std::unique_ptr<PixelBand> pixels;
  int32_t firstRow = 0;  // in the level's pixels
  int32_t rows = 0;
  int32_t filled = 0;  // rows made so far (further levels)
};

struct Level {
  LevelGrid grid;
  LevelFileWriter* writer = nullptr;
  int32_t number = 0;  // from 1
  int32_t width = 0;   // the level's pixels: the image's / levelScale
  int32_t height = 0;
  int bytesPerPixel = 3;
  // Bands of tile rows [firstBand, firstBand + bands.size()), in order; a
  // band goes when its tile row's last task is taken.
  std::deque<Band> bands;
  int32_t firstBand = 0;
  int32_t nextRow = 0;     // the next tile row to hand out
  int32_t nextColumn = 0;  // single encoder: the next tile of that row
  int32_t tilesDone = 0;
  // Averaging: the level's last even row of the band taken last, when its
  // partner row is the next band's first.
  std::vector<uint8_t> carry;
  bool hasCarry = false;
  // Bands whose tile rows are done, kept for the level's next tile rows:
  // their memory is reused instead of allocated (and faulted in) anew.
  std::vector<std::unique_ptr<PixelBand>> spare;
};

// The most bytes a band of a level may take: a source may read a tile row
// as stored (up to 4 bytes a pixel, rows padded) before it converts it.
size_t BandBytes(size_t level, int32_t rows, int32_t width) {
  const size_t bytes_per_pixel = level == 0 ? 4 : 3;
  return size_t(rows) * (size_t(width) * bytes_per_pixel + 3) + 1;
}

// A task in flight, as the pass needs to know it when it is taken.
struct TaskNote {
  size_t level = 0;  // index into levels_
  int32_t tileRow = 0;
  bool lastOfRow = false;  // it reduces the band, and the band can go after it
};

class PyramidPass {
 public:
  PyramidPass(RowSource& source, const std::vector<LevelGrid>& grids, Resample resample,
              const std::vector<LevelFileWriter*>& writers, ConversionHost& host, EncoderPool& pool)
      : source_(source), resample_(resample), host_(host), pool_(pool) {
    const RasterInfo& info = source.info();
    int bpp = info.bytesPerPixel();
    for (size_t i = 0; i < grids.size(); ++i) {
      Level& l = levels_.emplace_back();
      l.grid = grids[i];
      l.writer = writers[i];
      l.number = static_cast<int32_t>(i + 1);
      l.width = info.width / l.grid.levelScale;
      l.height = info.height / l.grid.levelScale;
      l.bytesPerPixel = bpp;
      all_tiles_ += l.grid.tileCount;
      // Averaging palette indices gives colours.
      if (resample == Resample::kAverage) bpp = 3;
    }
    // One arena for every band the pass will hold, sized for the most it
    // can hold at once: bands are cut from it as first needed and reused.
    size_t arena_bytes = 0;
    for (size_t i = 0; i < levels_.size(); ++i) {
      const Level& l = levels_[i];
      const int64_t bands = std::min<int64_t>(BandsAtOnce(i), l.grid.rowCount);
      arena_bytes += size_t(bands) * (BandBytes(i, TileRowHeight(l, 0), l.width) + 128);
    }
    arena_ = std::make_shared<MemoryArena>(arena_bytes);
  }

  ~PyramidPass() { arena_misses += arena_->misses(); }

  void Run() {
    host_.ConversionStarted(static_cast<int32_t>(levels_.size()), all_tiles_);
    for (;;) {
      while (pool_.InFlight() < pool_.capacity() && SubmitNext()) {
      }
      if (pool_.InFlight() == 0) break;
      TakeNext();
    }
    for (const Level& l : levels_) {
      assert(l.tilesDone == l.grid.tileCount);
      (void)l;
    }
  }

 private:
  // Bands of level 1 held at once. Several encoders share each tile row
  // of the source, so that one band is encoded while the next is read: two
  // bands, the largest memory of a conversion, whatever the encoders.
  int64_t FirstBandsAtOnce() const { return pool_.encoders() > 1 ? 2 : 1; }
  // Tiles of a tile row of the source in one task: an encoder's share.
  int32_t FirstPartColumns(const Level& l) const {
    const int32_t encoders = pool_.encoders();
    return (l.grid.columnCount + encoders - 1) / encoders;
  }
  // Bands of a level alive at once, at most: level 1's, and of a further
  // level those of its tasks in flight and the ones being filled, one ahead
  // and one complete but not yet handed out.
  int64_t BandsAtOnce(size_t level) const {
    return level == 0 ? FirstBandsAtOnce() : pool_.capacity() + 2;
  }

  int32_t TileRowHeight(const Level& l, int32_t tile_row) const {
    return TileAt(l.grid, 0, tile_row).scaledHeight();
  }
  int32_t TileRowStart(const Level& l, int32_t tile_row) const {
    return static_cast<int32_t>(TileAt(l.grid, 0, tile_row).firstRow / l.grid.levelScale);
  }
  // The tile row that holds row y of a level.
  int32_t TileRowOf(const Level& l, int32_t y) const {
    if (l.grid.singleTile) return 0;
    return y / (l.grid.cellSize / l.grid.levelScale);
  }

  std::unique_ptr<PixelBand> SpareBand(Level& l) {
    if (l.spare.empty()) {
      auto band = std::make_unique<PixelBand>();
      band->data = decltype(band->data)(UninitialisedAllocator<uint8_t>(arena_));
      return band;
    }
    auto band = std::move(l.spare.back());
    l.spare.pop_back();
    return band;
  }

  // The band of a tile row of a further level, made (with those before it)
  // when missing.
  Band& BandOf(Level& l, int32_t tile_row) {
    assert(tile_row >= l.firstBand);
    while (l.firstBand + static_cast<int32_t>(l.bands.size()) <= tile_row) {
      const int32_t r = l.firstBand + static_cast<int32_t>(l.bands.size());
      Band& b = l.bands.emplace_back();
      b.pixels = SpareBand(l);
      b.firstRow = TileRowStart(l, r);
      b.rows = TileRowHeight(l, r);
      b.pixels->Shape(b.rows, l.width, l.bytesPerPixel);
    }
    return l.bands[static_cast<size_t>(tile_row - l.firstBand)];
  }

  // Hands out the next task: a tile row already begun (in parts), the
  // deepest level's complete band (so memory is freed soonest), or the next
  // band of the source. False when nothing is ready.
  bool SubmitNext() {
    for (size_t i = 0; i < levels_.size(); ++i) {
      if (levels_[i].nextColumn > 0) {
        Submit(i);
        return true;
      }
    }
    for (size_t i = levels_.size(); i-- > 1;) {
      Level& l = levels_[i];
      if (l.nextRow >= l.grid.rowCount) continue;
      // A band is made when the first of its rows is; an empty one (a last
      // tile row that keeps no pixel) is ready at once.
      const bool made = l.nextRow < l.firstBand + static_cast<int32_t>(l.bands.size());
      if (!made && TileRowHeight(l, l.nextRow) > 0) continue;
      const Band& b = BandOf(l, l.nextRow);
      if (b.filled == b.rows) {
        Submit(i);
        return true;
      }
    }
    Level& first = levels_[0];
    if (first.nextRow >= first.grid.rowCount) return false;
    if (first.nextRow >= first.firstBand + static_cast<int32_t>(first.bands.size())) {
      // Level 1's bands are the largest: no more of them than keep every
      // encoder busy with one and the next one ready.
      if (static_cast<int64_t>(first.bands.size()) >= FirstBandsAtOnce()) return false;
      Band& b = first.bands.emplace_back();
      b.pixels = SpareBand(first);
      b.firstRow = TileRowStart(first, first.nextRow);
      b.rows = TileRowHeight(first, first.nextRow);
    }
    Submit(0);
    return true;
  }

  // Submits the next tile row of level i, or a part of it: with a single
  // encoder its next tile, with several an encoder's share of a tile row of
  // the source. The settings are asked for as each tile is handed out.
  void Submit(size_t i) {
    Level& l = levels_[i];
    const int32_t r = l.nextRow;
    Band& band = l.bands[static_cast<size_t>(r - l.firstBand)];
    const bool single = pool_.encoders() == 1;
    RowTask task;
    task.band = band.pixels.get();
    if (i == 0) {
      task.readRows = l.nextColumn == 0 ? band.rows : 0;
      // A single encoder has read the band before it gets here.
      task.afterRead = l.nextColumn > 0 && !single;
    }
    const int32_t end = single   ? l.nextColumn + 1
                        : i == 0 ? std::min(l.grid.columnCount, l.nextColumn + FirstPartColumns(l))
                                 : l.grid.columnCount;
    for (int32_t c = l.nextColumn; c < end; ++c) {
      const TileGeometry g = TileAt(l.grid, c, r);
      TileTask tile;
      tile.palette = l.bytesPerPixel == 1 ? &source_.info().palette : nullptr;
      tile.firstColumn = g.firstColumn / g.levelScale;
      tile.width = g.scaledWidth();
      tile.height = g.scaledHeight();
      tile.settings = host_.Settings();
      task.tiles.push_back(tile);
    }
    const bool last_of_row = end == l.grid.columnCount;
    if (i + 1 < levels_.size()) task.reduce = ReduceJobOf(i, band);
    l.nextColumn = last_of_row ? 0 : end;
    if (last_of_row) ++l.nextRow;
    notes_.push_back({i, r, last_of_row});
    pool_.Submit(std::move(task));
  }

  // Rows y of level i + 1 that the band's encoder makes: those whose source
  // rows (2y, and 2y + 1 when averaging) all lie in the band. A pair split
  // between two bands is made when the second one is taken.
  ReduceJob ReduceJobOf(size_t i, const Band& band) {
    Level& next = levels_[i + 1];
    ReduceJob job;
    job.resample = resample_;
    job.palette = levels_[i].bytesPerPixel == 1 ? &source_.info().palette : nullptr;
    job.outWidth = next.width;
    const auto [first, end] = RowsMadeBy(band, next.height);
    job.firstBandRow = 2 * first - band.firstRow;
    for (int32_t y = first; y < end; ++y) {
      Band& target = BandOf(next, TileRowOf(next, y));
      job.outRows.push_back(target.pixels->Row(y - target.firstRow));
    }
    return job;
  }

  std::pair<int32_t, int32_t> RowsMadeBy(const Band& band, int32_t next_height) const {
    const int32_t a = band.firstRow, b = band.firstRow + band.rows;
    const int32_t first = (a + 1) / 2;
    const int32_t end = resample_ == Resample::kNearest ? (b + 1) / 2 : b / 2;
    return {first, std::max(first, std::min(end, next_height))};
  }

  void TakeNext() {
    const RowPayloads payloads = pool_.TakeNext();
    const TaskNote note = notes_.front();
    notes_.pop_front();
    Level& l = levels_[note.level];
    l.writer->AppendTiles(payloads.bytes, payloads.sizes);
    for (size_t k = 0; k < payloads.sizes.size(); ++k) {
      ++l.tilesDone;
      ++all_done_;
      ReportTile(l);
    }
    if (!note.lastOfRow) return;
    assert(note.tileRow == l.firstBand);
    Band& band = l.bands.front();
    if (note.level + 1 < levels_.size()) CountMadeRows(note.level, band);
    l.spare.push_back(std::move(band.pixels));
    l.bands.pop_front();
    ++l.firstBand;
  }

  // Counts the rows the band's task made for the next level, and makes a
  // row whose pair of source rows this band completes.
  void CountMadeRows(size_t i, const Band& band) {
    Level& l = levels_[i];
    Level& next = levels_[i + 1];
    const auto [first, end] = RowsMadeBy(band, next.height);
    for (int32_t y = first; y < end; ++y) ++BandOf(next, TileRowOf(next, y)).filled;
    if (resample_ != Resample::kAverage || band.rows == 0) return;
    const int32_t a = band.firstRow, b = band.firstRow + band.rows;
    const PixelBand& pixels = *band.pixels;
    const Palette* palette = l.bytesPerPixel == 1 ? &source_.info().palette : nullptr;
    if (a % 2 == 1 && (a - 1) / 2 < next.height) {
      assert(l.hasCarry);
      const int32_t y = (a - 1) / 2;
      Band& target = BandOf(next, TileRowOf(next, y));
      ReduceRowAverage(l.carry.data(), pixels.Row(0), l.bytesPerPixel, palette, next.width,
                       target.pixels->Row(y - target.firstRow));
      ++target.filled;
    }
    l.hasCarry = (b - 1) % 2 == 0 && b - 1 >= a && (b - 1) / 2 < next.height;
    if (l.hasCarry) {
      const uint8_t* row = pixels.Row(b - 1 - a);
      l.carry.assign(row, row + static_cast<size_t>(l.width) * l.bytesPerPixel);
    }
  }

  void ReportTile(const Level& l) {
    TileProgress p;
    p.level = l.number;
    p.tilesDone = l.tilesDone;
    const Level* front = &levels_.back();
    for (const Level& candidate : levels_) {
      if (candidate.tilesDone < candidate.grid.tileCount) {
        front = &candidate;
        break;
      }
    }
    p.frontLevel = front->number;
    p.frontTilesDone = front->tilesDone;
    p.frontTileCount = front->grid.tileCount;
    p.levelCount = static_cast<int32_t>(levels_.size());
    p.allTilesDone = all_done_;
    p.allTileCount = all_tiles_;
    host_.TileEncoded(p);
  }

  std::shared_ptr<MemoryArena> arena_;  // shared with the bands it gave memory to
  RowSource& source_;
  Resample resample_;
  ConversionHost& host_;
  EncoderPool& pool_;
  std::deque<Level> levels_;  // a deque: a Level cannot be copied
  std::deque<TaskNote> notes_;
  int64_t all_tiles_ = 0;
  int64_t all_done_ = 0;
};

}  // namespace

int64_t BandArenaMisses() { return arena_misses; }

void RunPyramidPass(RowSource& source, const std::vector<LevelGrid>& levels, Resample resample,
                    const std::vector<LevelFileWriter*>& writers, ConversionHost& host,
                    EncoderPool& pool) {
  assert(levels.size() == writers.size() && !levels.empty());
  assert(resample != Resample::kAuto);  // ResampleFor chose before
  PyramidPass pass(source, levels, resample, writers, host, pool);
  try {
    pass.Run();
  } catch (...) {
    // The tasks in flight borrow the pass's bands: let none run on.
    pool.Cancel();
    throw;
  }
}

}  // namespace bmp2pyr
