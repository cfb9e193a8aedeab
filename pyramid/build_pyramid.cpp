#include "pyramid/build_pyramid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "georef/georef_file.h"
#include "platform/commit_record.h"
#include "platform/cores.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/staged_output.h"
#include "pyramid/band_memory.h"
#include "pyramid/band_read_ahead.h"
#include "pyramid/color_table.h"
#include "pyramid/encoder_pool.h"
#include "pyramid/jpeg_encoder.h"
#include "pyramid/level_format.h"
#include "pyramid/level_writer.h"
#include "pyramid/pyramid_pass.h"
#include "pyramid/source_record.h"
#include "raster/open_raster.h"

namespace bmp2pyr {
namespace {

// Whether the older level file at `path` starts with the magic. Throws when
// it cannot be read: a deeper level kept unexamined would be left under the
// new pyramid, which is then a mix of two.
bool StartsWithMagic(const std::string& path) {
  try {
    const ReadableFile file = ReadableFile::Open(path);
    uint8_t magic[kLevelMagicBytes];
    return StartsWithLevelMagic(std::span(magic, file.ReadAt(0, magic)));
  } catch (const Error& e) {
    throw Error(path, "cannot examine an older level: " + e.detail());
  }
}

// A colour table an older 8-bit pyramid left: removed when a 24-bit one
// replaces it, but only a file of exactly that form.
bool HoldsColorTable(const std::string& folder) {
  std::vector<uint8_t> bytes;
  const std::string path = PathIn(folder, kColorTableName);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxColorTableBytes) {
    return false;
  }
  return TryReadWholeFile(path, bytes) &&
         IsColorTableText({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// The source must not be one of the files the conversion writes, removes or
// takes for a dead run's staging: the commit would overwrite or delete it.
// Compared by file identity, so a hard link or another spelling of the path
// is caught too. Before the output's lock and repair, which would already
// delete a source named like staging.
void RefuseSourceAmongOutputs(const std::string& source, const std::string& folder) {
  struct stat src;
  if (::stat(source.c_str(), &src) != 0) return;  // opened already: gone since, nothing to keep
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsPyramidFileName(name) && !IsStagingName(name, IsPyramidFileName)) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_dev == src.st_dev &&
        st.st_ino == src.st_ino) {
      const std::string which = it->path() == std::filesystem::path(source)
                                    ? std::string("this very file")
                                    : "this file, which is also " + it->path().string() + ",";
      throw Error(source, "the conversion would replace or remove " + which +
                              " as one of the pyramid's files; convert it into another folder "
                              "(--out)");
    }
  }
}

// Every tile's size is known from the header: a tile the encoder cannot take
// fails now rather than after the whole source has been read.
void RefuseTilesTooLarge(const std::string& source, const std::vector<LevelGrid>& levels) {
  const int32_t max_side = JpegEncoder::MaxSide();
  for (size_t i = 0; i < levels.size(); ++i) {
    const LevelGrid& g = levels[i];
    const TileGeometry first = TileAt(g, 0, 0);
    if (first.scaledWidth() > max_side || first.scaledHeight() > max_side) {
      throw Error(source, "level " + std::to_string(i + 1) + " has tiles of " +
                              std::to_string(first.scaledWidth()) + " x " +
                              std::to_string(first.scaledHeight()) +
                              " pixels; a JPEG tile takes at most " + std::to_string(max_side) +
                              " pixels a side");
    }
  }
}

// A thread that decodes level 1's bands ahead of the encoders, for sources
// whose rows cost a decode, when there are encoders to overlap it with and
// the bands are small enough to hold two more of. Not for a source whose
// decoding splits: the encoders share it among themselves (EncoderPool).
std::unique_ptr<BandReadAhead> DecodeAhead(RowSource& source, const LevelGrid& first, int jobs) {
  constexpr uint64_t kMostBandBytes = uint64_t{32} << 20;
  const RasterInfo& info = source.info();
  std::vector<int32_t> band_rows;
  uint64_t largest = 0;
  for (int32_t r = 0; r < first.rowCount; ++r) {
    band_rows.push_back(TileAt(first, 0, r).scaledHeight());
    largest = std::max<uint64_t>(largest, uint64_t(band_rows.back()) * uint64_t(info.width) *
                                              uint64_t(info.bytesPerPixel()));
  }
  if (jobs < 2 || !info.rowsAreDecoded || info.decodeSplits || largest > kMostBandBytes) {
    return nullptr;
  }
  return std::make_unique<BandReadAhead>(source, std::move(band_rows), 2);
}

}  // namespace

Resample ResampleFor(Resample choice, ColorMode mode) {
  if (choice != Resample::kAuto) return choice;
  return mode == ColorMode::kPalette8 ? Resample::kNearest : Resample::kAverage;
}

std::vector<std::string> StaleLevels(const std::string& folder, int last_level) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Names past kMaxLevelNumber parse as 0: no converter wrote them.
    if (LevelNumberOfName(name) <= last_level) continue;
    const std::string path = it->path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      throw Error(path, "cannot examine an older level: " + std::string(std::strerror(errno)));
    }
    if (S_ISREG(st.st_mode) && StartsWithMagic(path)) names.push_back(name);
  }
  // A level not seen is a level not removed: the listing must be whole.
  if (ec) throw Error(folder, "cannot list the folder: " + ec.message());
  return names;
}

ConversionResult BuildPyramid(const ConversionRequest& request, ConversionHost& host,
                              const ConversionOptions& options) {
  const std::unique_ptr<RowSource> source = OpenRaster(request.sourcePath, request.raster);
  const RasterInfo& info = source->info();
  // Taken once the source opened (a missing one is said by the opening);
  // a change after this makes the recorded time older than the file's.
  const SourceRecord record = RecordOfSource(request.sourcePath);
  const Resample resample = ResampleFor(request.resample, info.colorMode);
  // Read before anything is written, like the header: where the image lies
  // travels beside the levels, which stay as they are.
  GeorefReading georef = ReadGeoreference(request.sourcePath, request.raster.page);
  std::vector<LevelGrid> levels;
  try {
    levels = PlanPyramid(info.width, info.height, request.cellSize);
  } catch (const Error& e) {
    throw Error(request.sourcePath, e.detail());
  }
  ConversionResult result;
  result.imageWidth = info.width;
  result.imageHeight = info.height;
  result.colorMode = info.colorMode;
  // Absolute now: the window may change the current folder while a
  // conversion runs, and the files must be put in place where they were
  // staged.
  result.outputFolder = MakeAbsolute(request.outputFolder.empty() ? FolderOfPath(request.sourcePath)
                                                                  : request.outputFolder);

  const int jobs = options.jobs > 0 ? options.jobs : UsableCores();
  if (HasTileEncoder(request.compressionKind)) {
    RefuseTilesTooLarge(request.sourcePath, levels);
    RefuseBandsBeyondMemory(request.sourcePath, info, levels[0], jobs);
  }

  RefuseSourceAmongOutputs(request.sourcePath, result.outputFolder);
  LockWait lock_wait;
  lock_wait.wait = options.waitForFolder;
  lock_wait.waiting = [&] { host.WaitingForOutputFolder(result.outputFolder); };
  StagedOutput output(result.outputFolder, IsPyramidFileName, lock_wait);
  output.SetCommitHook(options.commitHook);
  // Under the lock, and after a dead run's commit was finished: the record
  // read is the one the folder's pyramid was committed with.
  if (!options.replaceOtherSource) {
    if (std::optional<std::string> other =
            OtherRecordedSource(output.folder(), request.sourcePath)) {
      throw OtherSourceError(output.folder(), *other);
    }
  }
  std::deque<LevelFileWriter> writers;
  std::vector<LevelFileWriter*> writer_of_level;
  for (size_t i = 0; i < levels.size(); ++i) {
    LevelWritten& level = result.levels.emplace_back();
    level.level = static_cast<int32_t>(i + 1);
    level.header = MakeLevelHeader(info.width, info.height, levels[i], info.colorMode,
                                   request.compressionKind);
    level.tileCount = levels[i].tileCount;
    level.path = LevelFilePath(output.folder(), level.level);
    writer_of_level.push_back(&writers.emplace_back(
        output.Create(LevelFileName(level.level)), level.header, level.tileCount, level.level,
        [&output](WritableFile& file) { output.SyncEarly(file); }));
  }
  if (HasTileEncoder(request.compressionKind)) {
    // Before the pool and after `source`: the pool's encoders read it until
    // the pool is gone, and it reads `source` until it is gone.
    std::unique_ptr<BandReadAhead> read_ahead = DecodeAhead(*source, levels[0], jobs);
    RowSource& rows = read_ahead ? *read_ahead : *source;
    EncoderPool pool(jobs, &rows, options.makeCoder);
    RunPyramidPass(rows, levels, resample, writer_of_level, host, pool);
  } else {
    // No encoder: every payload is empty, and no pixel needs reading.
    host.ConversionStarted(static_cast<int32_t>(levels.size()), 0);
    for (size_t i = 0; i < levels.size(); ++i) writers[i].AppendEmpty(levels[i].tileCount);
  }
  for (size_t i = 0; i < levels.size(); ++i) {
    writers[i].Finish();
    result.levels[i].bytes = writers[i].bytes();
  }
  if (info.colorMode == ColorMode::kPalette8) {
    WriteColorTable(output.Create(kColorTableName), info.palette);
    result.colorTablePath = PathIn(output.folder(), kColorTableName);
  }
  WriteSourceRecord(output.Create(kSourceRecordName), record);
  result.warnings = std::move(georef.warnings);
  if (georef.georef) {
    PyramidGeoref kept{*georef.georef, info.width, info.height};
    kept.georef.from = std::filesystem::path(MakeAbsolute(kept.georef.from)).lexically_normal();
    std::vector<GeorefLevel> georef_levels;
    for (const LevelWritten& level : result.levels) {
      georef_levels.push_back({level.level, LevelScale(level.level), level.header.levelWidth,
                               level.header.levelHeight});
    }
    const std::string text = GeorefFileText(kept, georef_levels);
    output.Create(kGeorefFileName)
        .WriteAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    result.georefPath = PathIn(output.folder(), kGeorefFileName);
  } else if (struct stat st; ::lstat(PathIn(output.folder(), kGeorefFileName).c_str(), &st) == 0) {
    // An older conversion's, of a source that had one: it would misplace
    // this one.
    output.RemoveOnCommit(kGeorefFileName);
  }
  for (const std::string& name : StaleLevels(output.folder(), static_cast<int>(levels.size()))) {
    output.RemoveOnCommit(name);
  }
  if (info.colorMode != ColorMode::kPalette8 && HoldsColorTable(output.folder())) {
    output.RemoveOnCommit(kColorTableName);
  }
  output.Commit();
  return result;
}

}  // namespace bmp2pyr
