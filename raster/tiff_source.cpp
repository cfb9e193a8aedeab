#include "raster/tiff_source.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "raster/pixel_math.h"
#include "raster/size_guard.h"
#include "raster/tiff_error.h"
#include "raster/tiff_form.h"
#include "raster/tiff_samples.h"

namespace bmp2pyr {
namespace {

// The most pixels one byte of the file can stand for, by compression, for
// refusing a directory that declares more pixels than its file could hold.
// Each figure counts pixels of one 1-bit sample (8 a decoded byte) at the
// codec's densest coding; a pixel of more samples or bits weighs more. The bound only has to stop
// absurd headers: memory is bounded anyway, as rows are read a strip or a row of tiles at a time.
uint64_t MaxPixelsPerByte(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 8;
    // A 2-byte run makes 128 bytes.
    case COMPRESSION_PACKBITS:
      return 8 * 64;
    // zlib's densest stream makes 1032 bytes from one.
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 8 * 1032;
    // A 12-bit code makes at most 4096 bytes.
    case COMPRESSION_LZW:
      return 8 * 4096 * 8 / 12;
    // JPEG: an 8x8 block takes at least 2 bits with Huffman coding;
    // arithmetic coding goes lower, so allow 64 pixels a bit.
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return 64 * 8;
    // The CCITT codes, ZSTD, LZMA, WebP and the rest have runs or blocks
    // made from a few bits whose length has no useful bound: only sizes
    // beyond any real image are refused.
    default:
      return uint64_t{1} << 20;
  }
}

// The colour map of a palette directory as 8-bit entries.
Palette ReadColorMap(TIFF* tiff, const std::string& path, int entries) {
  uint16_t* red = nullptr;
  uint16_t* green = nullptr;
  uint16_t* blue = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
    throw Error(path, "TIFF: corrupt: a palette image without a colour map");
  }
  // The colour map's entries are 16 bits, but some writers store 8-bit
  // values in them; a map none of whose values reaches 256 is taken as one
  // of those (as libtiff's RGBA reader and the common viewers take it),
  // since a true 16-bit map that dark (all below 1/256 of full scale) is
  // black to the eye anyway.
  bool eight_bit = true;
  for (int i = 0; i < entries && eight_bit; ++i) {
    eight_bit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
  }
  const auto to8 = [eight_bit](uint16_t v) {
    return eight_bit ? static_cast<uint8_t>(v) : Scale16To8(v);
  };
  Palette palette;
  for (int i = 0; i < entries; ++i) palette.SetEntry(i, to8(red[i]), to8(green[i]), to8(blue[i]));
  return palette;
}

// The most one strip or row of tiles may take in memory. A strip is a few
// KiB in most files; a single-strip compressed image is one strip, and one
// beyond this is refused rather than allowed to exhaust memory.
constexpr uint64_t kMostChunkBytes = uint64_t{1} << 30;
// Strips up to this size are read whole; larger ones a row at a time.
constexpr int64_t kWholeStripUpTo = int64_t{4} << 20;
// Small strips are read in groups of about a row of tiles' rows, so that a
// group's strips can be decoded on several threads at once; a group takes
// no more than kMostGroupBytes unless it is a single strip.
constexpr uint32_t kGroupRows = 256;
constexpr uint64_t kMostGroupBytes = uint64_t{16} << 20;

std::string KiB(uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KiB"; }

class TiffSource final : public RowSource {
 public:
  TiffSource(const std::string& path, const RasterOptions& options)
      : path_(path), page_(options.page) {
    file_ = ReadableFile::Open(path);  // a regular file, or an Error
    const uint64_t file_size = file_.Size();
    tiff_.reset(messages_.Open(file_.descriptor(), path));
    if (!tiff_) messages_.Fail(path, "not a TIFF file libtiff can open");
    const tdir_t pages = TIFFNumberOfDirectories(tiff_.get());
    if (options.page < 0 || static_cast<uint64_t>(options.page) >= pages) {
      // Pages as users count them, from 1 (`--page`).
      throw Error(path, "TIFF: there is no page " + std::to_string(int64_t{options.page} + 1) +
                            ": the file has " + std::to_string(pages) +
                            (pages == 1 ? " page" : " pages"));
    }
    if (options.page > 0 && !TIFFSetDirectory(tiff_.get(), static_cast<tdir_t>(options.page))) {
      messages_.Fail(path, "page " + std::to_string(options.page) + " cannot be read");
    }
    form_ = ReadTiffForm(tiff_.get(), path);
    const uint64_t ratio = MaxPixelsPerByte(form_.compression);
    RefuseMorePixelsThanFileHolds(path, form_.width, form_.height, file_size, ratio, BitsAPixel());
    RefuseMorePixelsThanAllowed(path, form_.width, form_.height, options.maxPixels);
    Layout(file_size, ratio);

    info_.name = path;
    info_.width = form_.width;
    info_.height = form_.height;
    if (form_.color == TiffColor::kPalette) {
      info_.colorMode = ColorMode::kPalette8;
      info_.paletteSize = 1 << form_.bits;
      info_.palette = ReadColorMap(tiff_.get(), path, info_.paletteSize);
    }
    info_.format = TIFFIsBigTIFF(tiff_.get()) ? "BigTIFF" : "TIFF";
    info_.rowsAreDecoded = true;
    info_.form = DescribeTiffForm(form_) + ", page " + std::to_string(options.page + 1) + " of " +
                 std::to_string(pages);
    const uint64_t held = chunk_.size() + rgba_.size() * sizeof(uint32_t);
    info_.decodeSplits = PiecesAChunk(chunkRows_) > 1;
    info_.reading =
        (form_.tiled          ? "a row of tiles at a time ("
         : scanlines_         ? "a row at a time ("
         : stripsAChunk_ == 1 ? "a strip at a time ("
                              : std::to_string(stripsAChunk_) + " strips at a time (") +
        KiB(held) +
        (form_.color == TiffColor::kLibtiffRgba ? ", through libtiff's RGBA reader)" : ")");
    converter_.emplace(form_, options.background, segmentWidth_);
  }

  const RasterInfo& info() const override { return info_; }

  void ShareDecoding(WorkGang* gang) override {
    gang_ = gang;
    // Seat 0 is the reader's, on the handle above; the others open their
    // own as they are first taken.
    if (gang && seats_.size() < static_cast<size_t>(gang->seats())) {
      seats_.resize(static_cast<size_t>(gang->seats()));
    }
  }

  void ReadRows(int32_t count, PixelBand& band) override {
    assert(count > 0 && next_row_ + count <= form_.height);
    band.Shape(count, form_.width, info_.bytesPerPixel());
    for (int32_t k = 0; k < count; ++k, ++next_row_) {
      const int32_t stored = form_.bottomUp ? form_.height - 1 - next_row_ : next_row_;
      const int32_t chunk = stored / chunkRows_;
      if (chunk != loaded_) Load(chunk);
      ConvertRow(stored - chunk * chunkRows_, band.Row(k));
      if (form_.mirrored) Mirror(band.Row(k));
    }
  }

 private:
  // What a pixel is stored in, all its samples (extra ones too, which are
  // decoded even when ignored): MaxPixelsPerByte counts 1-bit pixels.
  uint64_t BitsAPixel() const {
    return static_cast<uint64_t>(form_.samples) * static_cast<uint64_t>(form_.bits);
  }

  // Sizes the buffers of one strip or one row of tiles.
  void Layout(uint64_t file_size, uint64_t max_pixels_per_byte) {
    const int planes = TiffSampleConverter::PlanesRead(form_);
    if (form_.tiled) {
      chunkRows_ = static_cast<int32_t>(std::min<uint32_t>(form_.tileHeight, INT32_MAX));
      segmentWidth_ = static_cast<int32_t>(form_.tileWidth);
      tilesAcross_ =
          static_cast<int32_t>((int64_t{form_.width} + form_.tileWidth - 1) / form_.tileWidth);
    } else {
      chunkRows_ = static_cast<int32_t>(form_.rowsPerStrip);
      stripRows_ = chunkRows_;
      segmentWidth_ = form_.width;
      tilesAcross_ = 1;
      // A big strip (a whole image in one strip is common) is read a row at
      // a time: libtiff then decodes it as it goes, reading its compressed
      // data in pieces. Not for separate planes, where each row would switch
      // strips and start each one over, nor bottom-up, which reads backwards.
      const int64_t row = TIFFScanlineSize64(tiff_.get());
      if (form_.color != TiffColor::kLibtiffRgba && !form_.separate && !form_.bottomUp && row > 0 &&
          row > kWholeStripUpTo / chunkRows_) {
        scanlines_ = true;
        chunkRows_ = 1;
      } else if (form_.color != TiffColor::kLibtiffRgba && row > 0) {
        // libtiff's RGBA reader reads one strip a call: it is not grouped.
        GroupStrips(static_cast<uint64_t>(row));
      }
    }
    // The buffers hold a strip or a row of tiles: the image's bound, with
    // the tiles' padding.
    RefuseMorePixelsThanFileHolds(path_, int64_t{tilesAcross_} * segmentWidth_, chunkRows_,
                                  file_size, max_pixels_per_byte, BitsAPixel());
    if (form_.color == TiffColor::kLibtiffRgba) {
      RefuseChunkOver(uint64_t{4} * static_cast<uint64_t>(tilesAcross_) *
                      static_cast<uint64_t>(segmentWidth_) * static_cast<uint64_t>(chunkRows_));
      rgba_.resize(static_cast<size_t>(tilesAcross_) * static_cast<size_t>(segmentWidth_) *
                   static_cast<size_t>(chunkRows_));
      return;
    }
    // libtiff's sizes (0 when they overflow), checked against what the
    // samples need so that no row is read past its end.
    const int64_t row =
        form_.tiled ? TIFFTileRowSize64(tiff_.get()) : TIFFScanlineSize64(tiff_.get());
    if (row <= 0 || row > INT64_MAX / chunkRows_)
      messages_.Fail(path_, "corrupt: strip or tile sizes out of range");
    const int64_t block = form_.tiled ? TIFFTileSize64(tiff_.get()) : row * chunkRows_;
    const int64_t samples_a_row = int64_t{segmentWidth_} * (form_.separate ? 1 : form_.samples);
    if (row <= 0 || block <= 0 || row < (samples_a_row * form_.bits + 7) / 8 ||
        block < row * chunkRows_) {
      messages_.Fail(path_, "corrupt: strip or tile sizes out of range");
    }
    rowBytes_ = static_cast<size_t>(row);
    blockBytes_ = static_cast<size_t>(block);
    RefuseChunkOver(static_cast<unsigned __int128>(blockBytes_) *
                    static_cast<uint64_t>(tilesAcross_) * static_cast<uint64_t>(planes));
    planeBytes_ = blockBytes_ * static_cast<size_t>(tilesAcross_);
    chunk_.resize(planeBytes_ * static_cast<size_t>(planes));
  }

  // Makes a chunk of as many whole strips as kGroupRows and kMostGroupBytes
  // allow, at least one. A chunk of every strip holds exactly the image's
  // rows.
  void GroupStrips(uint64_t row_bytes) {
    const uint32_t rows = form_.rowsPerStrip;  // 1 .. height
    const uint64_t strips = (static_cast<uint64_t>(form_.height) + rows - 1) / rows;
    uint64_t group = std::max<uint64_t>(kGroupRows / rows, 1);
    group = std::min(group, std::max<uint64_t>(kMostGroupBytes / (row_bytes * rows), 1));
    group = std::min(group, strips);
    stripsAChunk_ = static_cast<int32_t>(group);
    chunkRows_ = group == strips ? form_.height : static_cast<int32_t>(group * rows);
  }

  // Strips or tiles of one plane in a chunk of `rows` rows (the last chunk
  // of strips may hold fewer strips than the others).
  int32_t PiecesAPlane(int32_t rows) const {
    return form_.tiled ? tilesAcross_ : (rows + stripRows_ - 1) / stripRows_;
  }
  // Pieces a chunk of `rows` rows is decoded in: its strips or tiles, of
  // every plane read.
  int32_t PiecesAChunk(int32_t rows) const {
    if (scanlines_ || (form_.color == TiffColor::kLibtiffRgba && !form_.tiled)) return 1;
    return PiecesAPlane(rows) *
           (form_.color == TiffColor::kLibtiffRgba ? 1 : TiffSampleConverter::PlanesRead(form_));
  }

  void RefuseChunkOver(unsigned __int128 bytes) const {
    if (bytes <= kMostChunkBytes) return;
    throw Error(path_, std::string("TIFF: ") + (form_.tiled ? "a row of tiles" : "a strip") +
                           " takes " + std::to_string(static_cast<uint64_t>(bytes >> 20)) +
                           " MiB or more, beyond the " + std::to_string(kMostChunkBytes >> 20) +
                           " MiB read at once");
  }

  // Reads strip, group of strips or row of tiles `chunk`, every plane that
  // is used: its pieces (strips or tiles of a plane) on as many threads as
  // the gang lends, each on a handle of its own, or one after another here.
  void Load(int32_t chunk) {
    loaded_ = -1;
    const auto first_row = static_cast<uint32_t>(chunk) * static_cast<uint32_t>(chunkRows_);
    loadedRows_ = std::min(chunkRows_, form_.height - static_cast<int32_t>(first_row));
    if (form_.color == TiffColor::kLibtiffRgba && !form_.tiled) {
      messages_.Clear();
      if (!TIFFReadRGBAStripExt(tiff_.get(), first_row, rgba_.data(), 1)) {
        messages_.Fail(path_, "the strip at row " + std::to_string(first_row) + " cannot be read");
      }
      if (messages_.damage()[0]) throw Error(path_, std::string("TIFF: ") + messages_.damage());
    } else {
      const int32_t pieces = PiecesAChunk(loadedRows_);
      if (gang_ && gang_->seats() > 1 && pieces > 1) {
        gang_->Run(pieces, [&](int32_t piece, int seat) { LoadPiece(first_row, piece, seat); });
      } else {
        for (int32_t piece = 0; piece < pieces; ++piece) LoadPiece(first_row, piece, 0);
      }
    }
    loaded_ = chunk;
  }

  // The libtiff handle of a seat and the messages its handlers fill.
  struct Seat {
    TiffMessages messages;
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff{nullptr, &TIFFClose};
  };

  // Seat 0's handle is the source's own; another seat's is opened on the
  // same descriptor and the same page, with the same settings made.
  std::pair<TIFF*, TiffMessages*> HandleOf(int seat) {
    if (seat == 0) return {tiff_.get(), &messages_};
    std::unique_ptr<Seat>& s = seats_[static_cast<size_t>(seat)];
    if (!s) {
      auto made = std::make_unique<Seat>();
      made->tiff.reset(made->messages.Open(file_.descriptor(), path_));
      if (!made->tiff) made->messages.Fail(path_, "not a TIFF file libtiff can open");
      if (page_ > 0 && !TIFFSetDirectory(made->tiff.get(), static_cast<tdir_t>(page_))) {
        made->messages.Fail(path_, "page " + std::to_string(page_) + " cannot be read");
      }
      (void)ReadTiffForm(made->tiff.get(), path_);  // the settings it makes on the handle
      s = std::move(made);
    }
    return {s->tiff.get(), &s->messages};
  }

  // Decodes piece `piece` of the chunk from `first_row` on seat `seat`'s
  // handle: strip or tile `piece` % (pieces a plane) of plane `piece` / (pieces a plane).
  // Its errors are its own, so a piece fails with the same words whichever
  // thread decodes it.
  void LoadPiece(uint32_t first_row, int32_t piece, int seat) {
    const auto [tiff, messages] = HandleOf(seat);
    messages->Clear();
    const int32_t per_plane = PiecesAPlane(loadedRows_);
    const int32_t p = piece / per_plane;
    const int32_t k = piece % per_plane;
    if (form_.color == TiffColor::kLibtiffRgba) {
      const uint32_t x = static_cast<uint32_t>(k) * form_.tileWidth;
      const size_t tile_pixels =
          static_cast<size_t>(segmentWidth_) * static_cast<size_t>(chunkRows_);
      if (!TIFFReadRGBATileExt(tiff, x, first_row,
                               rgba_.data() + tile_pixels * static_cast<size_t>(k), 1)) {
        messages->Fail(path_, "the tile at " + std::to_string(x) + ", " +
                                  std::to_string(first_row) + " cannot be read");
      }
    } else {
      // The alpha's plane is the last one read, whatever its sample.
      const auto sample = static_cast<uint16_t>(p < form_.colorSamples ? p : form_.alphaSample);
      uint8_t* plane = chunk_.data() + planeBytes_ * static_cast<size_t>(p);
      if (scanlines_) {
        if (TIFFReadScanline(tiff, plane, first_row, 0) < 0) {
          messages->Fail(path_, "row " + std::to_string(first_row) + " cannot be read");
        }
      } else if (form_.tiled) {
        const uint32_t x = static_cast<uint32_t>(k) * form_.tileWidth;
        const uint32_t tile = TIFFComputeTile(tiff, x, first_row, 0, sample);
        Check(*messages,
              TIFFReadEncodedTile(tiff, tile, plane + blockBytes_ * static_cast<size_t>(k),
                                  static_cast<tmsize_t>(blockBytes_)),
              blockBytes_, "tile", tile);
      } else {
        const int32_t row = static_cast<int32_t>(first_row) + k * stripRows_;
        const uint32_t strip = TIFFComputeStrip(tiff, static_cast<uint32_t>(row), sample);
        const size_t rows = static_cast<size_t>(std::min(stripRows_, form_.height - row));
        const size_t want = rowBytes_ * rows;
        Check(*messages,
              TIFFReadEncodedStrip(
                  tiff, strip,
                  plane + rowBytes_ * static_cast<size_t>(stripRows_) * static_cast<size_t>(k),
                  static_cast<tmsize_t>(want)),
              want, "strip", strip);
      }
    }
    // A JPEG strip or tile read "whole" may have had rows made up for lost
    // data.
    if (messages->damage()[0]) throw Error(path_, std::string("TIFF: ") + messages->damage());
  }

  // A strip or tile read short is as wrong as one libtiff refused: the rows
  // it should have held would be garbage.
  void Check(const TiffMessages& messages, tmsize_t got, size_t want, const char* what,
             uint32_t index) const {
    if (got >= 0 && static_cast<size_t>(got) == want) return;
    const std::string where = std::string(what) + " " + std::to_string(index);
    if (got < 0) {
      // libtiff's words seldom say which strip or tile they are about.
      const std::string words = messages.lastError();
      throw Error(path_, "TIFF: " + where + (words.empty() ? " cannot be read" : ": " + words));
    }
    throw Error(path_, "TIFF: " + where + " is cut short (" + std::to_string(got) + " of " +
                           std::to_string(want) + " bytes)");
  }

  // Row `r` of the loaded strip or row of tiles into `out`.
  void ConvertRow(int32_t r, uint8_t* out) {
    const size_t bpp = static_cast<size_t>(info_.bytesPerPixel());
    if (form_.color == TiffColor::kLibtiffRgba) {
      // libtiff's RGBA reader gives a strip or tile bottom row first; a
      // tile's rows sit at its bottom when the tile is cut by the image.
      const int32_t from_bottom = (form_.tiled ? chunkRows_ : loadedRows_) - 1 - r;
      const size_t tile_pixels =
          static_cast<size_t>(segmentWidth_) * static_cast<size_t>(chunkRows_);
      for (int32_t t = 0; t < tilesAcross_; ++t) {
        const int32_t x = t * segmentWidth_;
        const uint32_t* row = rgba_.data() + tile_pixels * static_cast<size_t>(t) +
                              static_cast<size_t>(from_bottom) * static_cast<size_t>(segmentWidth_);
        converter_->ConvertRgba(row, std::min(segmentWidth_, form_.width - x),
                                out + static_cast<size_t>(x) * 3);
      }
      return;
    }
    std::array<const uint8_t*, 5> planes{};  // at most 4 colour samples and an alpha
    const int plane_count = TiffSampleConverter::PlanesRead(form_);
    for (int32_t t = 0; t < tilesAcross_; ++t) {
      const int32_t x = t * segmentWidth_;
      const size_t offset =
          blockBytes_ * static_cast<size_t>(t) + rowBytes_ * static_cast<size_t>(r);
      for (int p = 0; p < plane_count; ++p) {
        planes[p] = chunk_.data() + planeBytes_ * static_cast<size_t>(p) + offset;
      }
      converter_->Convert(planes.data(), std::min(segmentWidth_, form_.width - x),
                          out + static_cast<size_t>(x) * bpp);
    }
  }

  void Mirror(uint8_t* row) const {
    if (info_.bytesPerPixel() == 1) {
      std::reverse(row, row + form_.width);
      return;
    }
    for (int32_t i = 0, j = form_.width - 1; i < j; ++i, --j) {
      std::swap_ranges(row + 3 * static_cast<size_t>(i), row + 3 * static_cast<size_t>(i) + 3,
                       row + 3 * static_cast<size_t>(j));
    }
  }

  const std::string path_;
  const int32_t page_;
  ReadableFile file_;  // every handle reads through it
  TiffMessages messages_;
  struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };
  std::unique_ptr<TIFF, Closer> tiff_;  // after messages_, which its handlers use
  TiffForm form_;
  RasterInfo info_;
  std::optional<TiffSampleConverter> converter_;

  bool scanlines_ = false;    // a strip too big to hold: read a row at a time
  int32_t chunkRows_ = 0;     // rows a chunk: a group of strips or a tile (1 with scanlines_)
  int32_t stripRows_ = 0;     // rows a strip
  int32_t stripsAChunk_ = 1;  // strips: how many a chunk holds
  int32_t segmentWidth_ = 0;  // pixels a tile row, or the width
  int32_t tilesAcross_ = 1;   // 1 for strips
  size_t rowBytes_ = 0;       // from one row of a strip or tile to the next
  size_t blockBytes_ = 0;     // a strip's or a tile's bytes (one plane)
  size_t planeBytes_ = 0;     // one plane of the loaded chunk
  std::vector<uint8_t, UninitialisedAllocator<uint8_t>> chunk_;
  std::vector<uint32_t, UninitialisedAllocator<uint32_t>> rgba_;
  int32_t loaded_ = -1;     // the chunk in the buffers, -1 for none
  int32_t loadedRows_ = 0;  // its rows (the last strip may be short)
  int32_t next_row_ = 0;
  WorkGang* gang_ = nullptr;                  // threads to share the decoding with
  std::vector<std::unique_ptr<Seat>> seats_;  // the gang's seats' handles, [0] unused
};

}  // namespace

std::unique_ptr<RowSource> OpenTiff(const std::string& path, const RasterOptions& options) {
  return std::make_unique<TiffSource>(path, options);
}

}  // namespace bmp2pyr
