#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <QMetaType>

namespace bmp2pyr::viewer {

// One tile of an open pyramid: its level number and its index in the level.
struct TileKey {
  int level = 0;
  int64_t index = 0;
  bool operator==(const TileKey&) const = default;
};

struct TileKeyHash {
  size_t operator()(const TileKey& k) const { return std::hash<int64_t>()(k.index * 64 + k.level); }
};

}  // namespace bmp2pyr::viewer

Q_DECLARE_METATYPE(bmp2pyr::viewer::TileKey)
