#pragma once

#include <QImage>
#include <mutex>
#include <vector>

namespace bmp2pyr::viewer {

// Pictures of evicted tiles, kept for the decoders to fill again. A viewer
// that pans far evicts and decodes thousands of same-sized tiles; reusing
// their memory instead of freeing it in the GUI thread and allocating it
// anew in the workers keeps the process at the cache bound (separate malloc
// arenas per thread otherwise leave tens of MiB of holes). Shared between
// the GUI thread (Give) and the workers (Take).
class SpareImages {
 public:
  explicit SpareImages(size_t most = 64) : most_(most) {}

  // Keeps `image` when nothing else refers to it and there is room.
  void Give(QImage&& image);
  // An RGB32 picture of `size`, reused when one is kept, else new (from
  // memory mapped ahead for a level's full tiles, the most of them). Its
  // pixels are to be overwritten.
  QImage Take(QSize size, bool full_tile = false);
  // Brings in memory for full tiles' pictures ahead of their decoding, until
  // the process has `bytes` of it. A fresh process's first pictures would
  // otherwise wait for the kernel to fault their pages in, one by one, while
  // they are decoded; this lets a worker that is idle anyway (while another
  // opens a pyramid) do it first.
  void Prepare(size_t bytes);

 private:
  std::mutex mutex_;
  std::vector<QImage> images_;
  size_t most_;
};

}  // namespace bmp2pyr::viewer
