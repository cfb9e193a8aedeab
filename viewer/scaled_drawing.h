#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

namespace bmp2pyr::viewer {

// Draws `image` stretched over `target` with the pixels of
// QPainter::drawImage, but faster for a tall target. `area` is what can be
// seen (the painted widget, say): rows outside it may be left undrawn. The
// painter's clip is kept.
void DrawScaled(QPainter& painter, const QRect& target, const QImage& image, const QRect& area);

}  // namespace bmp2pyr::viewer
