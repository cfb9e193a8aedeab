/*
 * Condenses the tags of a TIFF directory into a TiffForm and throws Error for forms it does not
 * take. ReadTiffForm goes in a set order: size, compression and sample layout come first because
 * ReadColor decides from them, then alpha, which needs the count of colour samples, then
 * orientation and the shape of tiles or strips, and last libtiff's own check for what its RGBA
 * reader is to decode. ReadColor may also change a setting on the handle, so each handle that
 * decodes needs its own call. DescribeTiffForm and TiffCompressionName put the result into words.
 */
#include "raster/tiff_form.h"

#include <limits>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// T must be exactly the type libtiff stores for the tag: the pointer goes through a variable
// argument list, where the compiler cannot check it, and a wrong width would corrupt memory or
// leave part of the value unset. The result is zero when the tag is absent and libtiff has no
// default for it.
template <class T>
T Defaulted(TIFF* tiff, uint32_t tag) {
  T value{};
  TIFFGetFieldDefaulted(tiff, tag, &value);
  return value;
}

std::string PhotometricName(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MASK:
      return "transparency mask";
    case PHOTOMETRIC_CIELAB:
      return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB:
      return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB:
      return "ITU L*a*b*";
    case PHOTOMETRIC_CFA:
      return "colour filter array";
    case PHOTOMETRIC_LOGL:
      return "LogL";
    case PHOTOMETRIC_LOGLUV:
      return "LogLuv";
    default:
      return "photometric " + std::to_string(photometric);
  }
}

// The colour of a directory from its photometric interpretation, and how
// many samples make it.
void ReadColor(TIFF* tiff, const std::string& path, uint16_t photometric, TiffForm& form) {
  const auto refuse = [&](const std::string& what) {
    throw Error(path, "TIFF: cannot read " + what);
  };
  // Relies on form.bits, form.compression and form.separate being filled in already. Each case
  // sets colorSamples, which the sample count check and ReadAlpha use afterwards.
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
      form.color = TiffColor::kGrey;
      form.colorSamples = 1;
      return;
    case PHOTOMETRIC_MINISWHITE:
      form.color = TiffColor::kGreyInverted;
      form.colorSamples = 1;
      return;
    case PHOTOMETRIC_RGB:
      form.color = TiffColor::kRgb;
      form.colorSamples = 3;
      return;
    case PHOTOMETRIC_PALETTE:
      // Palette pixels are passed on as one index byte each, so an index wider than 8 bits has no
      // room.
      if (form.bits > 8) refuse(std::to_string(form.bits) + "-bit palette");
      form.color = TiffColor::kPalette;
      form.colorSamples = 1;
      return;
    case PHOTOMETRIC_SEPARATED: {
      const auto inkset = Defaulted<uint16_t>(tiff, TIFFTAG_INKSET);
      uint16_t inks = 4;  // the CMYK ink set's count when the tag is absent
      // The call leaves inks untouched when the tag is absent, so the 4 stands. A file that
      // declares 6 inks is refused with "(6 inks)" in the message.
      TIFFGetField(tiff, TIFFTAG_NUMBEROFINKS, &inks);
      if (inkset != INKSET_CMYK || inks != 4) {
        refuse("separated colour other than CMYK (" + std::to_string(inks) + " inks)");
      }
      form.color = TiffColor::kCmyk;
      form.colorSamples = 4;
      return;
    }
    case PHOTOMETRIC_YCBCR:
      form.colorSamples = 3;
      form.ycbcr = true;
      if (form.compression == COMPRESSION_JPEG) {
        // libtiff converts only interleaved YCbCr to RGB; separate planes
        // would come back as raw (and subsampled) Y, Cb and Cr.
        if (form.separate) refuse("JPEG YCbCr in separate planes");
        // libjpeg converts to RGB (and undoes the subsampling) as it decodes.
        if (!TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
          refuse("JPEG YCbCr that libtiff cannot convert to RGB");
        }
        form.color = TiffColor::kRgb;
      } else {
        form.color = TiffColor::kLibtiffRgba;
      }
      return;
    default:
      refuse(PhotometricName(photometric));
  }
}

// The alpha among the extra samples (those after the colour ones): the first
// one marked associated or unassociated alpha. Other extra samples (and
// unmarked ones) are ignored.
void ReadAlpha(TIFF* tiff, TiffForm& form) {
  uint16_t count = 0;
  const uint16_t* types = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &count, &types);
  const int extra = form.samples - form.colorSamples;
  // Bounded by both the tag's count and the samples a pixel really has, so alphaSample stays below
  // form.samples. With 5 samples of RGB, extra is 2; if the second one is marked as alpha, i is 1
  // and alphaSample is 3 + 1 = 4.
  for (int i = 0; i < count && i < extra && types; ++i) {
    if (types[i] == EXTRASAMPLE_ASSOCALPHA || types[i] == EXTRASAMPLE_UNASSALPHA) {
      form.alpha =
          types[i] == EXTRASAMPLE_ASSOCALPHA ? TiffAlpha::kAssociated : TiffAlpha::kUnassociated;
      form.alphaSample = form.colorSamples + i;
      return;
    }
  }
}

}  // namespace

std::string TiffCompressionName(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return "uncompressed";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return "Deflate";
    case COMPRESSION_OJPEG:
      return "old-style JPEG";
    case COMPRESSION_WEBP:
      return "WebP";
    default:
      break;
  }
  // The lookup gives null for a scheme libtiff has no entry for, and the number is then shown
  // instead.
  const TIFFCodec* codec = TIFFFindCODEC(compression);
  return codec ? codec->name : "compression " + std::to_string(compression);
}

TiffForm ReadTiffForm(TIFF* tiff, const std::string& path) {
  const auto refuse = [&](const std::string& what) {
    throw Error(path, "TIFF: cannot read " + what);
  };
  TiffForm form;
  uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  constexpr uint32_t kMost = std::numeric_limits<int32_t>::max();
  // The limit lets both sizes be stored as int32_t without wrapping. A missing tag leaves its 0
  // from above and is refused here as well.
  if (width == 0 || height == 0 || width > kMost || height > kMost) {
    throw Error(path, "TIFF: corrupt: an image of " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels");
  }
  form.width = static_cast<int32_t>(width);
  form.height = static_cast<int32_t>(height);

  form.compression = Defaulted<uint16_t>(tiff, TIFFTAG_COMPRESSION);
  if (!TIFFIsCODECConfigured(form.compression)) {
    // libtiff can know a codec's name without having the codec built in, so the message gives the
    // name where there is one and the number in either case.
    const TIFFCodec* codec = TIFFFindCODEC(form.compression);
    throw Error(path,
                "TIFF: " + (codec ? std::string(codec->name) + " compression (" : "compression (") +
                    std::to_string(form.compression) + ") is not built into this libtiff");
  }
  form.bits = Defaulted<uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE);
  form.samples = Defaulted<uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL);
  // With one sample a pixel, both planar layouts store the same bytes, so such a file counts as
  // contiguous and can take the simpler path.
  form.separate =
      Defaulted<uint16_t>(tiff, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE && form.samples > 1;
  const auto format = Defaulted<uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT);
  if (format == SAMPLEFORMAT_INT) refuse("signed integer samples");
  if (format == SAMPLEFORMAT_IEEEFP) refuse("floating-point samples");
  // Untyped (void) data is let through and read as unsigned integers.
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
    refuse("sample format " + std::to_string(format));
  if (form.bits != 1 && form.bits != 2 && form.bits != 4 && form.bits != 8 && form.bits != 16) {
    refuse(std::to_string(form.bits) + "-bit samples");
  }

  uint16_t photometric = 0;
  // Plain TIFFGetField, not Defaulted: without this tag the samples have no known meaning, and a 0
  // would pass for min-is-white.
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
    throw Error(path, "TIFF: corrupt: no photometric interpretation");
  }
  ReadColor(tiff, path, photometric, form);
  // Comes after ReadColor, whose choice it replaces: old-style JPEG goes through libtiff's RGBA
  // reader whatever its photometric says. It must stay ahead of the kLibtiffRgba checks at the
  // end, which have to see it.
  if (form.compression == COMPRESSION_OJPEG) form.color = TiffColor::kLibtiffRgba;
  if (form.samples < form.colorSamples) {
    throw Error(path, "TIFF: corrupt: " + std::to_string(form.samples) +
                          " samples a pixel where the colour needs " +
                          std::to_string(form.colorSamples));
  }
  ReadAlpha(tiff, form);
  // The output of a palette image is indices, and an index cannot be blended with a background.
  if (form.color == TiffColor::kPalette && form.alpha != TiffAlpha::kNone)
    refuse("palette with alpha");

  switch (Defaulted<uint16_t>(tiff, TIFFTAG_ORIENTATION)) {
    case ORIENTATION_TOPLEFT:
      break;
    case ORIENTATION_TOPRIGHT:
      form.mirrored = true;
      break;
    case ORIENTATION_BOTRIGHT:
      // Bottom-right is a half turn, which is both flips together.
      form.mirrored = form.bottomUp = true;
      break;
    case ORIENTATION_BOTLEFT:
      form.bottomUp = true;
      break;
    default:
      // Rows stored as columns: a row of the image needs the whole file.
      refuse("orientation " + std::to_string(Defaulted<uint16_t>(tiff, TIFFTAG_ORIENTATION)) +
             " (rows stored as columns)");
  }

  form.tiled = TIFFIsTiled(tiff) != 0;
  if (form.tiled) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &form.tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &form.tileHeight);
    // Tile sizes are later cast to int32_t and divided by, so zero and anything above INT32_MAX
    // stop here.
    if (form.tileWidth == 0 || form.tileHeight == 0 || form.tileWidth > kMost ||
        form.tileHeight > kMost) {
      throw Error(path, "TIFF: corrupt: tiles of " + std::to_string(form.tileWidth) + " x " +
                            std::to_string(form.tileHeight) + " pixels");
    }
  } else {
    form.rowsPerStrip = Defaulted<uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP);
    // An absent tag defaults to 4294967295, meaning the whole image is one strip. For a height of
    // 100 it becomes 100, so later code can cast it to int32_t and divide by it.
    if (form.rowsPerStrip == 0 || form.rowsPerStrip > height) form.rowsPerStrip = height;
  }

  if (form.color == TiffColor::kLibtiffRgba) {
    // libtiff's RGBA reader turns its strips upright on its own terms; only
    // the common orientation is taken through it.
    if (form.mirrored || form.bottomUp) refuse("YCbCr in an orientation other than top-left");
    char message[1024] = {};
    // libtiff writes its reason into the buffer, which must hold 1024 characters; the fixed text
    // stands in if it stays empty.
    if (!TIFFRGBAImageOK(tiff, message)) {
      throw Error(path, std::string("TIFF: ") +
                            (message[0] ? message : "a form libtiff cannot convert to RGB"));
    }
  }
  return form;
}

std::string DescribeTiffForm(const TiffForm& form) {
  std::string text = std::to_string(form.bits) + "-bit ";
  switch (form.color) {
    case TiffColor::kPalette:
      text += "palette";
      break;
    case TiffColor::kGrey:
      text += "grey";
      break;
    case TiffColor::kGreyInverted:
      text += "grey (min-is-white)";
      break;
    case TiffColor::kRgb:
      // JPEG YCbCr has the colour kRgb because it is decoded to RGB; the flag brings back how the
      // file stores it.
      text += form.ycbcr ? "YCbCr" : "RGB";
      break;
    case TiffColor::kCmyk:
      text += "CMYK";
      break;
    case TiffColor::kLibtiffRgba:
      text += "YCbCr";
      break;
  }
  if (form.alpha == TiffAlpha::kUnassociated) text += " with alpha";
  if (form.alpha == TiffAlpha::kAssociated) text += " with associated alpha";
  if (form.separate) text += ", separate planes";
  text += form.tiled
              ? ", tiled " + std::to_string(form.tileWidth) + "x" + std::to_string(form.tileHeight)
              : ", strips of " + std::to_string(form.rowsPerStrip) + " rows";
  // Flips follow the compression and appear only when set, as in "8-bit CMYK, strips of 16 rows,
  // uncompressed, bottom-up".
  text += ", " + TiffCompressionName(form.compression);
  if (form.bottomUp) text += ", bottom-up";
  if (form.mirrored) text += ", mirrored";
  return text;
}

}  // namespace bmp2pyr
