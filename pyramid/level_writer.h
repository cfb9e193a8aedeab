#pragma once

#include "platform/file.h"
#include "pyramid/conversion_state.h"
#include "pyramid/encoder_pool.h"
#include "pyramid/tile_encoder.h"

namespace bmp2pyr {

// Writes the level file of the level in state.grid into `out` (a new, empty
// file): the 22-byte header, the tile index (and, for compression kind 3, the
// tile kind table), then the tile payloads in row-major order, each tile's
// end offset recorded in the index. Kinds 0 and 3 encode every tile as JPEG;
// kinds 1 and 2 have no encoder and leave every payload empty.
//
// The pool's encoders encode the tiles; the file's bytes are the same for
// every number of encoders. Throws Error when the source cannot be read, a
// tile cannot be encoded, or the file would outgrow the format's 32-bit
// offsets; tiles may then still be in flight in the pool.
void WriteLevelFile(ConversionState& state, File& out, ConversionHost& host, EncoderPool& pool);

}  // namespace bmp2pyr
