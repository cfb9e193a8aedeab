#include "raster/tiff_samples.h"

#include <cstring>

#include "raster/pixel_math.h"
#include "raster/raster_options.h"

namespace bmp2pyr {
namespace {

using Params = TiffSampleConverter::Params;

enum class Blend { kOpaque, kStraight, kPremultiplied };

template <Blend B>
inline uint8_t Over(uint8_t value, uint8_t alpha, uint8_t background) {
  if constexpr (B == Blend::kOpaque) {
    return value;
  } else if constexpr (B == Blend::kStraight) {
    return Composite(value, alpha, background);
  } else {
    // Associated alpha: the colour is already multiplied by alpha, so only
    // the background's share is added (clamped, for colours a writer let
    // exceed their alpha).
    const uint32_t sum = value + (uint32_t{background} * (255u - alpha) + 127) / 255;
    return static_cast<uint8_t>(sum > 255 ? 255 : sum);
  }
}

template <TiffColor C, Blend B>
void WritePixels(const uint8_t* s, int32_t count, uint8_t* out, const Params& p) {
  const int step = p.step;
  for (int32_t i = 0; i < count; ++i, s += step, out += 3) {
    uint8_t r, g, b;
    if constexpr (C == TiffColor::kGrey) {
      r = g = b = s[0];
    } else if constexpr (C == TiffColor::kGreyInverted) {
      r = g = b = static_cast<uint8_t>(255 - s[0]);
    } else if constexpr (C == TiffColor::kRgb) {
      r = s[0];
      g = s[1];
      b = s[2];
    } else {
      // Inks to light, as libtiff's RGBA reader and the common viewers do
      // for a file without a colour profile: each ink takes away its share.
      const uint32_t k = 255u - s[3];
      r = static_cast<uint8_t>(((255u - s[0]) * k + 127) / 255);
      g = static_cast<uint8_t>(((255u - s[1]) * k + 127) / 255);
      b = static_cast<uint8_t>(((255u - s[2]) * k + 127) / 255);
    }
    const uint8_t a = B == Blend::kOpaque ? 255 : s[p.alpha];
    out[0] = Over<B>(b, a, p.background[0]);
    out[1] = Over<B>(g, a, p.background[1]);
    out[2] = Over<B>(r, a, p.background[2]);
  }
}

// The two commonest forms, with the stride known to the compiler. The
// byte swap of RGB is a sixteenth of a TIFF conversion's time done a byte
// at a time; with SSSE3's byte shuffle the compiler does it 16 bytes at a
// time, so that variant is built too and picked where the CPU has it (by
// a test when the writer is picked, not by an ifunc, which the
// sanitizers' runtimes cannot start with).
__attribute__((always_inline)) inline void SwapRgb3(const uint8_t* __restrict s, int32_t count,
                                                    uint8_t* __restrict out) {
  for (int32_t i = 0; i < count; ++i, s += 3, out += 3) {
    out[0] = s[2];
    out[1] = s[1];
    out[2] = s[0];
  }
}
void WriteRgb3(const uint8_t* s, int32_t count, uint8_t* out, const Params&) {
  SwapRgb3(s, count, out);
}
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("ssse3"))) void WriteRgb3Ssse3(const uint8_t* s, int32_t count, uint8_t* out,
                                                     const Params&) {
  SwapRgb3(s, count, out);
}
#endif
TiffSampleConverter::WriteFn Rgb3Writer() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("ssse3")) return &WriteRgb3Ssse3;
#endif
  return &WriteRgb3;
}
void WriteGrey1(const uint8_t* s, int32_t count, uint8_t* out, const Params&) {
  for (int32_t i = 0; i < count; ++i, out += 3) out[0] = out[1] = out[2] = s[i];
}

void WriteIndices(const uint8_t* s, int32_t count, uint8_t* out, const Params& p) {
  if (p.step == 1) {
    std::memcpy(out, s, static_cast<size_t>(count));
    return;
  }
  for (int32_t i = 0; i < count; ++i, s += p.step) out[i] = s[0];
}

template <TiffColor C>
TiffSampleConverter::WriteFn PickBlend(TiffAlpha alpha) {
  switch (alpha) {
    case TiffAlpha::kNone:
      return &WritePixels<C, Blend::kOpaque>;
    case TiffAlpha::kUnassociated:
      return &WritePixels<C, Blend::kStraight>;
    case TiffAlpha::kAssociated:
      return &WritePixels<C, Blend::kPremultiplied>;
  }
  return nullptr;
}

TiffSampleConverter::WriteFn PickWriter(const TiffForm& form, int step) {
  const bool opaque = form.alpha == TiffAlpha::kNone;
  switch (form.color) {
    case TiffColor::kPalette:
      return &WriteIndices;
    case TiffColor::kGrey:
      return opaque && step == 1 ? &WriteGrey1 : PickBlend<TiffColor::kGrey>(form.alpha);
    case TiffColor::kGreyInverted:
      return PickBlend<TiffColor::kGreyInverted>(form.alpha);
    case TiffColor::kRgb:
      return opaque && step == 3 ? Rgb3Writer() : PickBlend<TiffColor::kRgb>(form.alpha);
    case TiffColor::kCmyk:
      return PickBlend<TiffColor::kCmyk>(form.alpha);
    case TiffColor::kLibtiffRgba:
      break;
  }
  return nullptr;
}

// `n` samples of `bits` (1, 2, 4 or 8) bits, packed from the most
// significant bit of `src`, through `scale` to dst[0], dst[step], ...
void UnpackBits(const uint8_t* src, int64_t n, int bits, const std::array<uint8_t, 256>& scale,
                uint8_t* dst, int step) {
  if (bits == 8) {
    for (int64_t i = 0; i < n; ++i) dst[i * step] = src[i];
    return;
  }
  const uint32_t mask = (1u << bits) - 1;
  const int per_byte = 8 / bits;
  for (int64_t i = 0; i < n; ++i) {
    const int shift = 8 - bits * (1 + static_cast<int>(i % per_byte));
    dst[i * step] = scale[(src[i / per_byte] >> shift) & mask];
  }
}

// `n` 16-bit samples (libtiff gives them in the machine's byte order).
void Unpack16(const uint8_t* src, int64_t n, uint8_t* dst, int step) {
  for (int64_t i = 0; i < n; ++i) {
    uint16_t v;
    std::memcpy(&v, src + 2 * i, 2);
    dst[i * step] = Scale16To8(v);
  }
}

}  // namespace

int TiffSampleConverter::PlanesRead(const TiffForm& form) {
  if (!form.separate) return 1;
  return form.colorSamples + (form.alpha == TiffAlpha::kNone ? 0 : 1);
}

TiffSampleConverter::TiffSampleConverter(const TiffForm& form, uint32_t background,
                                         int32_t max_pixels)
    : form_(form), planes_(PlanesRead(form)) {
  params_.background = BgrBytes(background);
  if (form.color == TiffColor::kLibtiffRgba) return;
  // Contiguous samples step by the pixel's sample count; separate planes are
  // interleaved into the scratch row, colour first, then the alpha.
  params_.step = form.separate ? planes_ : form.samples;
  params_.alpha = form.separate ? form.colorSamples : form.alphaSample;
  direct_ = !form.separate && form.bits == 8;
  write_ = PickWriter(form, params_.step);
  if (!direct_) {
    scratch_.resize(static_cast<size_t>(max_pixels) * static_cast<size_t>(params_.step));
  }
  if (form.bits < 8) {
    for (uint32_t v = 0; v < (1u << form.bits); ++v) {
      scale_[v] =
          form.color == TiffColor::kPalette ? static_cast<uint8_t>(v) : ScaleBitsTo8(v, form.bits);
    }
  }
}

void TiffSampleConverter::Unpack(const uint8_t* const* planes, int32_t count) {
  uint8_t* dst = scratch_.data();
  if (!form_.separate) {
    const int64_t n = int64_t{count} * form_.samples;
    if (form_.bits == 16) {
      Unpack16(planes[0], n, dst, 1);
    } else {
      UnpackBits(planes[0], n, form_.bits, scale_, dst, 1);
    }
    return;
  }
  for (int p = 0; p < planes_; ++p) {
    if (form_.bits == 16) {
      Unpack16(planes[p], count, dst + p, planes_);
    } else {
      UnpackBits(planes[p], count, form_.bits, scale_, dst + p, planes_);
    }
  }
}

void TiffSampleConverter::Convert(const uint8_t* const* planes, int32_t count, uint8_t* out) {
  if (direct_) {
    write_(planes[0], count, out, params_);
    return;
  }
  Unpack(planes, count);
  write_(scratch_.data(), count, out, params_);
}

void TiffSampleConverter::ConvertRgba(const uint32_t* pixels, int32_t count, uint8_t* out) const {
  const auto& bg = params_.background;
  for (int32_t i = 0; i < count; ++i, out += 3) {
    const uint32_t v = pixels[i];
    const auto a = static_cast<uint8_t>(TIFFGetA(v));
    out[0] = Over<Blend::kPremultiplied>(static_cast<uint8_t>(TIFFGetB(v)), a, bg[0]);
    out[1] = Over<Blend::kPremultiplied>(static_cast<uint8_t>(TIFFGetG(v)), a, bg[1]);
    out[2] = Over<Blend::kPremultiplied>(static_cast<uint8_t>(TIFFGetR(v)), a, bg[2]);
  }
}

}  // namespace bmp2pyr
