#pragma once

#include "platform/file.h"
#include "pyramid/conversion_state.h"
#include "pyramid/tile_coder.h"
#include "pyramid/tile_encoder.h"

namespace bmp2pyr {

// Writes the level file of the level in state.grid into `out` (a new, empty
// file): the 22-byte header, the tile index (and, for compression kind 3, the
// tile kind table), then the tile payloads in row-major order, each tile's
// end offset recorded in the index. Kinds 0 and 3 encode every tile as JPEG;
// kinds 1 and 2 have no encoder and leave every payload empty.
//
// Tiles are encoded by `jobs` coders side by side (the caller's thread and
// jobs - 1 more), each made by `make_coder` (empty: JPEG); the file's bytes
// are the same for every number of coders. The source is read one tile row at
// a time, into at most three row bands. Throws Error when the source cannot
// be read, a tile cannot be encoded, or the file would outgrow the format's
// 32-bit offsets; no encoding thread is left running then.
void WriteLevelFile(ConversionState& state, const File& source, File& out, ConversionHost& host,
                    int jobs, const TileCoderFactory& make_coder = {});

}  // namespace bmp2pyr
