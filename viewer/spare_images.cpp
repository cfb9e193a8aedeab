#include "viewer/spare_images.h"

namespace bmp2pyr::viewer {

void SpareImages::Give(QImage&& image) {
  if (image.isNull() || !image.isDetached()) return;
  std::lock_guard lock(mutex_);
  if (images_.size() < most_) images_.push_back(std::move(image));
}

QImage SpareImages::Take(QSize size) {
  {
    std::lock_guard lock(mutex_);
    for (auto it = images_.rbegin(); it != images_.rend(); ++it) {
      if (it->size() != size) continue;
      QImage image = std::move(*it);
      images_.erase(std::next(it).base());
      return image;
    }
  }
  return QImage(size, QImage::Format_RGB32);
}

}  // namespace bmp2pyr::viewer
