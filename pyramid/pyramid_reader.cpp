/*
 * Opens the level files of a folder as one pyramid, hands out stored bytes or decoded pixels of
 * single tiles, and composes rectangles of a level from them. Opening fills four parallel vectors
 * (levels, open files, end offsets, file sizes) with one entry per level file. Later reads find
 * their entry from where the PyramidLevel sits in levels_, so callers must pass a level that
 * belongs to the very Pyramid they ask. Reading, locating and decoding a payload go through
 * PayloadRange, which checks the index entry before a byte is read.
 */
#include "pyramid/pyramid_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/commit_record.h"
#include "platform/error.h"
#include "platform/file_status.h"
#include "pyramid/level_inspector.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;

std::string TileContext(int64_t index) { return "tile " + std::to_string(index) + ": "; }

}  // namespace

std::vector<int> LevelNumbersIn(const std::string& folder) {
  std::error_code ec;
  std::vector<int> numbers;
  // An error ends this loop just as the end of the folder does, so `ec` is tested after it: a
  // listing that broke off halfway throws instead of passing for a smaller pyramid.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const int number = LevelNumberOfName(it->path().filename().string());
    if (number > 0) numbers.push_back(number);
  }
  if (ec) throw Error(folder, "cannot read folder: " + ec.message());
  // Folders are listed in no fixed order. StillCurrent compares two listings position by position,
  // so both must be sorted.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

Pyramid Pyramid::Open(const std::string& path, InspectDepth depth) {
  std::string folder;
  if (IsFolder(path)) {
    folder = path;
  } else {
    ReadableFile::Open(path);  // throws the reason a file cannot be read
    // A bare name such as "3.pyr" has an empty parent path, which stands for the current folder.
    const fs::path parent = fs::path(path).parent_path();
    folder = parent.empty() ? "." : parent.string();
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

  // A conversion's commit renames the level files one by one. Opened in the
  // middle of one, a pyramid would mix old and new levels: so the levels are
  // opened while no commit is pending, and taken only when, after opening,
  // still no commit is pending and every name still leads to the file that
  // was opened. A commit takes milliseconds; a record that stays longer
  // belongs to a writer that died (repair finishes it), and the levels are
  // then taken as they are.
  constexpr auto kPatience = std::chrono::seconds(2);
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    // Taken once per round, before the levels are opened: a round that starts late returns what it
    // opened without further checks, and this is what ends the loop.
    const bool late = std::chrono::steady_clock::now() >= give_up;
    if (late || !HasPendingCommit(folder)) {
      Pyramid p = OpenAsItIs(folder, depth);
      // A pyramid that went stale while it was being opened is dropped, its files with it, and
      // opened afresh after the short sleep.
      if (late || p.StillCurrent()) return p;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Pyramid Pyramid::OpenAsItIs(const std::string& folder, InspectDepth depth) {
  Pyramid p;
  p.folder_ = folder;
  const std::vector<int> numbers = LevelNumbersIn(p.folder_);
  if (numbers.empty()) throw Error(p.folder_, "no level files (1.pyr, 2.pyr ...) in this folder");

  // Each level file gets an entry in all four vectors, even when opening or inspecting it fails,
  // so one bad file neither hides the others nor shifts their indexes.
  for (const int number : numbers) {
    PyramidLevel level;
    level.number = number;
    level.scale = LevelScale(number);
    level.path = LevelFilePath(p.folder_, number);
    ReadableFile file;
    std::vector<int32_t> ends;
    int64_t file_size = 0;
    try {
      // One open for the checks and the reads: a name may lead to another
      // file a moment later.
      file = ReadableFile::Open(level.path);
      const LevelFileInfo info = InspectLevelFile(file, depth, &ends);
      level.header = info.header;
      // The count stands only if the inspector listed that many tiles: 12 announced but 0 listed
      // gives 0, and PayloadRange then refuses every index of the level.
      level.tileCount =
          info.tiles.size() == static_cast<size_t>(info.tileCount) ? info.tileCount : 0;
      level.problems = info.problems;
      level.layout = info.layout;
      // Keeps `ends` as long as tileCount, which PayloadRange asserts.
      if (level.tileCount == 0) ends.clear();
      file_size = static_cast<int64_t>(info.fileSize);
    } catch (const Error& e) {
      // The list names the level already: the detail alone, unless the
      // error is about another file.
      level.problems = {e.file() == level.path ? e.detail() : e.what()};
      // An empty layout has no columns, which makes Decode report the level's last problem instead
      // of looking for tiles. `file` may still be open here, if it was the inspection that failed.
      level.layout = {};
      level.tileCount = 0;
      ends.clear();
    }
    p.levels_.push_back(std::move(level));
    p.files_.push_back(std::move(file));
    p.ends_.push_back(std::move(ends));
    p.file_sizes_.push_back(file_size);
  }
  return p;
}

bool Pyramid::StillCurrent() const {
  if (HasPendingCommit(folder_)) return false;
  std::vector<int> numbers;
  try {
    numbers = LevelNumbersIn(folder_);
  } catch (const Error&) {
    // A folder that can no longer be listed counts as changed; a caller that opens the pyramid
    // again gets the actual error there.
    return false;
  }
  // Equal counts come first, as the loop indexes `numbers` by position in levels_.
  if (numbers.size() != levels_.size()) return false;
  for (size_t i = 0; i < levels_.size(); ++i) {
    if (numbers[i] != levels_[i].number) return false;
    struct stat now, opened;
    const bool there = ::stat(levels_[i].path.c_str(), &now) == 0;
    // A level that could not be opened has nothing to compare: it counts as unchanged while its
    // name leads nowhere or to something other than a regular file.
    if (!files_[i].is_open()) {
      if (there && S_ISREG(now.st_mode)) return false;  // unreadable then, a file now
      continue;
    }
    // Device and inode identify the file behind the name. The open descriptor keeps the old inode
    // in use, so a replacement cannot have been given the same number.
    if (!there || ::fstat(files_[i].descriptor(), &opened) != 0 || now.st_dev != opened.st_dev ||
        now.st_ino != opened.st_ino) {
      return false;
    }
  }
  return true;
}

const PyramidLevel* Pyramid::FindLevel(int number) const {
  for (const auto& level : levels_) {
    if (level.number == number) return &level;
  }
  return nullptr;
}

int64_t Pyramid::fullWidth() const {
  int64_t w = 0;
  // Only an estimate for when level 1 is absent: a level 500 pixels wide with scale 4 counts as
  // 2000. Level 1, if listed, overrides it below.
  for (const auto& level : levels_) w = std::max(w, int64_t{level.width()} * level.scale);
  if (const PyramidLevel* first = FindLevel(1)) w = first->width();
  return w;
}

int64_t Pyramid::fullHeight() const {
  int64_t h = 0;
  for (const auto& level : levels_) h = std::max(h, int64_t{level.height()} * level.scale);
  if (const PyramidLevel* first = FindLevel(1)) h = first->height();
  return h;
}

const ReadableFile& Pyramid::FileOf(const PyramidLevel& level) const {
  // The index is the distance from the start of levels_, so a copy of a level does not work here;
  // the assert catches that in debug builds only.
  const auto i = static_cast<size_t>(&level - levels_.data());
  assert(i < levels_.size());
  return files_[i];
}

Pyramid::ByteRange Pyramid::PayloadRange(const PyramidLevel& level, int64_t index) const {
  if (index < 0 || index >= level.tileCount) {
    throw Error(level.path, TileContext(index) + "no such tile (the level has " +
                                std::to_string(level.tileCount) + ")");
  }
  const auto i = static_cast<size_t>(&level - levels_.data());
  assert(i < levels_.size() && ends_[i].size() == static_cast<size_t>(level.tileCount));
  // The index holds end offsets only: tile i runs from the end of tile i - 1
  // (or the data start) to its own end.
  const std::vector<int32_t>& ends = ends_[i];
  // With a data start of 1000 and ends 1400, 1400, 2100, tile 0 is [1000, 1400), tile 1 is empty
  // and tile 2 is [1400, 2100).
  const int64_t start = index == 0 ? level.header.dataStart : ends[size_t(index) - 1];
  const int64_t end = ends[size_t(index)];
  const int64_t file_size = file_sizes_[i];
  // Together the three checks give dataStart <= start <= end <= file size, so callers may cast the
  // difference to an unsigned size.
  if (start < level.header.dataStart) {
    throw Error(level.path, TileContext(index) + "index entry " + std::to_string(start) +
                                " points before the data start " +
                                std::to_string(level.header.dataStart));
  }
  if (end < start) {
    throw Error(level.path, TileContext(index) + "end offset " + std::to_string(end) +
                                " is below the one before (" + std::to_string(start) + ")");
  }
  if (end > file_size) {
    throw Error(level.path, TileContext(index) + "end offset " + std::to_string(end) +
                                " is past the end of the file (" + std::to_string(file_size) +
                                " bytes)");
  }
  return {start, end};
}

Pyramid::PayloadPlace Pyramid::LocatePayload(const PyramidLevel& level, int64_t index) const {
  // Goes first: a level without an open file has tileCount 0, so this throws before a descriptor
  // of -1 could be returned.
  const ByteRange range = PayloadRange(level, index);
  return {FileOf(level).descriptor(), range.start, range.end};
}

void Pyramid::ReadTilePayload(const PyramidLevel& level, int64_t index,
                              std::vector<uint8_t>& out) const {
  // Cleared before the range is checked, so a bad index entry leaves no earlier tile's bytes
  // behind; the capacity stays for the next read.
  out.clear();
  const ByteRange range = PayloadRange(level, index);
  out.resize(static_cast<size_t>(range.end - range.start));
  FileOf(level).ReadExactAt(static_cast<uint64_t>(range.start), out);
}

void Pyramid::CheckTileBound(const PyramidLevel& level, int64_t index, int64_t max_pixels) const {
  // Passes what it cannot judge, such as an index outside the grid; Decode is the one that throws
  // for those.
  if (level.layout.columns == 0 || index < 0 || index >= level.layout.tileCount()) return;
  const PixelRect rect = level.layout.TileRect(index);
  if (!level.hasPixels() || rect.empty()) return;
  // Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than 32 signed bits hold.
  const int64_t pixels = int64_t{rect.width} * rect.height;
  // Any payload holds the floor's pixels: an ordinary tile passes at once.
  if (pixels <= MaxJpegPixels(0) && pixels <= max_pixels) return;
  const ByteRange range = PayloadRange(level, index);
  const int64_t bytes = range.end - range.start;
  // An empty payload means a tile without pixels, which Decode answers with false, so its size in
  // the grid does not matter.
  if (bytes == 0) return;
  const std::string size = std::to_string(rect.width) + " x " + std::to_string(rect.height);
  if (pixels > MaxJpegPixels(static_cast<uint64_t>(bytes))) {
    throw Error(level.path, TileContext(index) + size + " pixels is more than a JPEG stream of " +
                                std::to_string(bytes) + " bytes holds");
  }
  if (pixels > max_pixels) {
    throw Error(level.path, TileContext(index) + size + " pixels is more than the " +
                                std::to_string(max_pixels) + " pixels allowed for a tile");
  }
}

bool Pyramid::DecodeTile(const PyramidLevel& level, int64_t index, RgbImage& out) const {
  return Decode(level, index, &out, {});
}

bool Pyramid::DecodeTileInto(const PyramidLevel& level, int64_t index,
                             const PixelTarget& target) const {
  return Decode(level, index, nullptr, target);
}

bool Pyramid::Decode(const PyramidLevel& level, int64_t index, RgbImage* out,
                     const PixelTarget& target) const {
  if (level.layout.columns == 0) {
    throw Error(level.path,
                "no tile grid: " + (level.problems.empty() ? std::string("unknown layout")
                                                           : level.problems.back()));
  }
  if (index < 0 || index >= level.layout.tileCount()) {
    throw Error(level.path, TileContext(index) + "no such tile");
  }
  const PixelRect rect = level.layout.TileRect(index);
  // Returns before the index is looked at, so a level without a decoder never fails over its
  // offsets.
  if (!level.hasPixels() || rect.empty()) return false;
  // Buffer and decoder are kept per thread, which saves allocating for each tile and lets threads
  // share one const Pyramid.
  thread_local std::vector<uint8_t> payload;
  ReadTilePayload(level, index, payload);
  if (payload.empty()) return false;
  thread_local JpegDecoder decoder;
  // Only decoding is wrapped: errors from ReadTilePayload's range check already name the level
  // file and the tile.
  try {
    if (out) {
      decoder.Decode(payload, rect.width, rect.height, *out);
    } else {
      decoder.DecodeInto(payload, rect.width, rect.height, target);
    }
  } catch (const Error& e) {
    throw Error(level.path, TileContext(index) + e.what());
  }
  return true;
}

ComposeResult ComposeRegion(const Pyramid& pyramid, const PyramidLevel& level,
                            const PixelRect& rect, RgbImage& out, const uint8_t (&fill)[3],
                            bool fill_damaged) {
  const PixelRect whole{0, 0, level.width(), level.height()};
  // The rectangle lies inside exactly when clipping leaves it unchanged: in a level 1000 wide, x
  // 900 with width 200 is clipped to 100 and refused.
  const PixelRect inside = Intersect(rect, whole);
  if (rect.empty() || inside.x != rect.x || inside.y != rect.y || inside.width != rect.width ||
      inside.height != rect.height) {
    throw Error(level.path, "region " + std::to_string(rect.x) + "," + std::to_string(rect.y) +
                                "," + std::to_string(rect.width) + "," +
                                std::to_string(rect.height) + " is not inside the level's " +
                                std::to_string(level.width()) + " x " +
                                std::to_string(level.height()) + " pixels");
  }
  const LevelLayout& layout = level.layout;
  const LevelLayout::Span span = layout.TilesTouching(rect);
  ComposeResult result;
  // Called in a handler: rethrows unless damaged tiles are to be filled.
  auto damaged = [&](int64_t index, const Error& e) {
    if (!fill_damaged) throw;
    result.damaged.push_back({index, e.file() == level.path ? e.detail() : e.what()});
  };
  // Every tile's size against its payload before any pixel is allocated: a
  // few bytes claiming a huge tile must not cost a huge band.
  for (int32_t row = span.firstRow; row <= span.lastRow; ++row) {
    for (int32_t column = span.firstColumn; column <= span.lastColumn; ++column) {
      const int64_t index = layout.TileIndex(column, row);
      try {
        // Without a max_pixels argument only the payload's own limit applies here.
        pyramid.CheckTileBound(level, index);
      } catch (const Error& e) {
        damaged(index, e);
      }
    }
  }
  out.Resize(rect.width, rect.height);
  // Keeps the previous tile's pixels when DecodeTile returns false, so it is read below only if
  // `decoded` is set.
  thread_local RgbImage tile;
  for (int32_t row = span.firstRow; row <= span.lastRow; ++row) {
    for (int32_t column = span.firstColumn; column <= span.lastColumn; ++column) {
      const int64_t index = layout.TileIndex(column, row);
      const PixelRect tile_rect = layout.TileRect(index);
      const PixelRect part = Intersect(tile_rect, rect);
      if (part.empty()) continue;
      bool decoded = false;
      // A tile the first pass found damaged is neither decoded nor listed a second time, only
      // filled.
      bool is_damaged = std::any_of(result.damaged.begin(), result.damaged.end(),
                                    [&](const DamagedTile& d) { return d.index == index; });
      if (!is_damaged) {
        try {
          decoded = pyramid.DecodeTile(level, index, tile);
        } catch (const Error& e) {
          damaged(index, e);
          is_damaged = true;
        }
      }
      // Each tile that reaches this point counts once: as decoded, as without pixels, or through
      // its entry in `damaged`.
      if (decoded) {
        ++result.tilesDecoded;
      } else if (!is_damaged) {
        ++result.tilesWithoutPixels;
      }
      for (int32_t y = part.y; y < part.y + part.height; ++y) {
        // `part` is in level coordinates, so each side subtracts its own origin. For a region
        // starting at x 300 and a tile at x 256, the copy goes to byte 0 of the output row and
        // comes from byte 44 * 3 = 132 of the tile's row.
        uint8_t* to = out.Row(y - rect.y) + size_t(part.x - rect.x) * 3;
        if (decoded) {
          const uint8_t* from = tile.Row(y - tile_rect.y) + size_t(part.x - tile_rect.x) * 3;
          std::memcpy(to, from, size_t(part.width) * 3);
        } else {
          for (int32_t x = 0; x < part.width; ++x, to += 3) std::memcpy(to, fill, 3);
        }
      }
    }
  }
  return result;
}

}  // namespace bmp2pyr
