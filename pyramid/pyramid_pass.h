#pragma once

#include <vector>

#include "pyramid/conversion.h"
#include "pyramid/conversion_host.h"
#include "pyramid/encoder_pool.h"
#include "pyramid/level_grid.h"
#include "pyramid/level_writer.h"
#include "raster/row_source.h"

namespace bmp2pyr {

// Makes every level of a pyramid in one pass over the source.
//
// Level 1's rows come from the source, top to bottom, each read once; each
// further level's rows are made from the level above as its bands pass (by
// `resample`), and every level cuts a tile row as soon as it holds that
// row's pixels, so all levels are encoded side by side. Memory is a few
// tile rows of each level, whatever the image's height; only the last level
// (one tile of the whole image) keeps its pixels until the end.
//
// `levels` is the plan (PlanPyramid) and `writers` the level files, one per
// level, which get every tile's payload in row-major order; the host gets
// the settings of each tile as it is handed out and hears of each tile
// written. The pool's encoders read the source. Throws whatever the source,
// an encoder, a writer or the host throws; tasks may then still be in
// flight in the pool, which must be destroyed before the source.
void RunPyramidPass(RowSource& source, const std::vector<LevelGrid>& levels, Resample resample,
                    const std::vector<LevelFileWriter*>& writers, ConversionHost& host,
                    EncoderPool& pool);

// For tests: the bands that passes have had to allocate beyond the memory
// they set aside at their start, in this process so far.
int64_t BandArenaMisses();

}  // namespace bmp2pyr
