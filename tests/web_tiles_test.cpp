/*
 * Checks how web tile addresses, XYZ zoom/column/row and IIIF region/size, map onto the levels of
 * a pyramid, without writing files or encoding pixels. A planned pyramid is built in memory from
 * level headers and made-up tile sizes, and each table row asks it for one address. The expected
 * answer is either a stored tile, named by level and row-major index, or a derived tile, described
 * by the level rectangle its pixels come from and its output size. The last tests pin down which
 * text the URL parsers accept before any lookup takes place.
 */
#include "web/tiles.h"

#include <gtest/gtest.h>

#include "pyramid/level_grid.h"

namespace bmp2pyr {
namespace {

// The web view of the pyramid the converter plans for an image: each level's
// layout found from its header and which tiles hold pixels, as a reader
// finds it in the files.
WebPyramid Planned(int32_t width, int32_t height, int32_t cell, bool has_pixels = true) {
  std::vector<WebPyramid::Level> levels;
  for (const LevelGrid& grid : PlanPyramid(width, height, cell)) {
    const LevelHeader header =
        MakeLevelHeader(width, height, grid, ColorMode::kRgb24, Compression::kJpeg);
    // One byte count per tile, row by row, since the layout search gets the sizes in the same
    // order as the tile index.
    std::vector<int64_t> sizes;
    for (int32_t row = 0; row < grid.rowCount; ++row) {
      for (int32_t column = 0; column < grid.columnCount; ++column) {
        const TileGeometry t = TileAt(grid, column, row);
        // Any nonzero count marks a tile with pixels; 100 has no other meaning here. A tile scaled
        // down to no width or height gets 0. For 1001x1000 with cell 100, level 2 is 500 wide but
        // has 6 columns, so its sixth column is all zeros.
        sizes.push_back(t.scaledWidth() > 0 && t.scaledHeight() > 0 ? 100 : 0);
      }
    }
    std::string problem;
    levels.push_back({FindLevelLayout(header, sizes, problem), has_pixels});
    // A non-fatal check: the level has already been added, so an unrecognised layout shows up here
    // and in whatever the calling test compares.
    EXPECT_EQ(problem, "");
  }
  return WebPyramid::FromLevels(std::move(levels));
}

}  // namespace

// Gives readable failure messages. GoogleTest finds it by argument-dependent lookup, so it has to
// sit in the namespace of WebTile; inside the unnamed namespace it would not be found, which is
// why that namespace is closed above and reopened below.
void PrintTo(const WebTile& t, std::ostream* os) {
  *os << (t.kind == WebTile::Kind::kStored ? "stored" : "derived")
      << (t.fill == WebTile::Fill::kNearest ? " nearest" : "") << " level " << t.level << " tile "
      << t.storedTile << " source " << t.source.x << "," << t.source.y << "," << t.source.width
      << "," << t.source.height << " -> " << t.width << "x" << t.height;
}

namespace {

constexpr auto kStored = WebTile::Kind::kStored;
constexpr auto kDerived = WebTile::Kind::kDerived;

// The source rectangle stays empty, because the index alone names the tile, and the fill keeps its
// default.
WebTile Stored(int level, int64_t index, int32_t w, int32_t h) {
  return {kStored, level, index, {}, w, h};
}
// The source is in pixels of the given level, while w and h are the output size. Where the source
// is smaller, the rest of the output is background.
WebTile Derived(int level, PixelRect source, int32_t w, int32_t h) {
  return {kDerived, level, 0, source, w, h, WebTile::Fill::kBackground};
}
// IIIF's derived tiles are filled with the nearest pixels of the level.
WebTile Nearest(int level, PixelRect source, int32_t w, int32_t h) {
  return {kDerived, level, 0, source, w, h, WebTile::Fill::kNearest};
}

// One planned pyramid and what the web view should report for it. The scale factors run from the
// finest level, the sizes from the smallest one.
struct Shape {
  const char* name;
  int32_t width, height, cell;
  bool hasPixels;
  int32_t edge;
  int maxZoom, minZoom;
  std::vector<int64_t> scaleFactors;
  std::vector<std::pair<int32_t, int32_t>> sizes;
};

// The highest zoom is the first at which 2^zoom squares cover the longer side: 1000 / 110 needs 10
// tiles, so 16 and zoom 4. Each further level takes one zoom off, so three levels end at zoom 2.
// The tall pyramid has both scale factors but lists only its smaller level among the sizes.
TEST(WebPyramid, ZoomsScaleFactorsAndSizesOfPlannedPyramids) {
  const Shape shapes[] = {
      // levels 1000x700 (10x7 tiles), 500x350 (5x4), 250x175 (one tile)
      {"1000x700 cell 110",
       1000,
       700,
       110,
       true,
       110,
       4,
       2,
       {1, 2, 4},
       {{250, 175}, {500, 350}, {1000, 700}}},
      // 11 columns, the last 1 pixel wide; level 2 has an extra empty column
      {"1001x1000 cell 100",
       1001,
       1000,
       100,
       true,
       100,
       4,
       2,
       {1, 2, 4},
       {{250, 250}, {500, 500}, {1001, 1000}}},
      {"exactly 4x4 tiles", 440, 440, 110, true, 110, 2, 1, {1, 2}, {{220, 220}, {440, 440}}},
      {"one level: the web edge is 256", 300, 200, 110, true, 256, 1, 1, {1}, {{300, 200}}},
      // 4 x 128 tiles; level 2 has 2 columns, so it is the last: one tall tile
      {"tall", 2000, 64000, 500, true, 500, 7, 6, {1, 2}, {{1000, 32000}}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const WebPyramid p = Planned(s.width, s.height, s.cell, s.hasPixels);
    EXPECT_EQ(p.width, s.width);
    EXPECT_EQ(p.height, s.height);
    EXPECT_EQ(p.tileEdge, s.edge);
    EXPECT_EQ(p.MaxZoom(), s.maxZoom);
    EXPECT_EQ(p.MinZoom(), s.minZoom);
    const IiifInfo info = IiifInfoOf(p);
    EXPECT_EQ(info.tileWidth, s.edge);
    EXPECT_EQ(info.scaleFactors, s.scaleFactors);
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (const auto& z : info.sizes) sizes.emplace_back(z.width, z.height);
    EXPECT_EQ(sizes, s.sizes);
  }
}

// An address and its answer; an empty optional means there is no tile there.
struct XyzCase {
  int z;
  int64_t x, y;
  std::optional<WebTile> tile;
};

TEST(XyzTile, StoredWhereAStoredTileIsTheSquareElseDerivedPadded) {
  struct Table {
    const char* name;
    int32_t width, height, cell;
    bool hasPixels;
    std::vector<XyzCase> cases;
  };
  // With the highest zoom 4, zoom 4 reads level 1 and zoom 3 level 2. 4/3/2 is row 2, column 3 of
  // 10 columns, index 2 * 10 + 3 = 23. 3/4/3 starts at 440,330 of a 500x350 level, which leaves
  // 60x20 pixels to pad to 110x110. In the 1001 wide picture, 3/5/0 starts at 500, still inside
  // 1001 / 2 = 500.5, so it is an answer with an empty source; 3/6/0 is past it.
  const Table tables[] = {
      {"1000x700 cell 110",
       1000,
       700,
       110,
       true,
       {
           {4, 0, 0, Stored(1, 0, 110, 110)},
           {4, 3, 2, Stored(1, 23, 110, 110)},
           {4, 9, 0, Derived(1, {990, 0, 10, 110}, 110, 110)},   // last column
           {4, 9, 6, Derived(1, {990, 660, 10, 40}, 110, 110)},  // corner
           {4, 10, 0, std::nullopt},                             // past the pixels
           {4, 16, 0, std::nullopt},                             // past the zoom
           {4, -1, 0, std::nullopt},
           {3, 4, 3, Derived(2, {440, 330, 60, 20}, 110, 110)},
           {3, 1, 1, Stored(2, 6, 110, 110)},
           // the last level, one tile of 250 x 175, cut into squares
           {2, 0, 0, Derived(3, {0, 0, 110, 110}, 110, 110)},
           {2, 2, 1, Derived(3, {220, 110, 30, 65}, 110, 110)},
           {2, 3, 0, std::nullopt},
           {1, 0, 0, std::nullopt},  // below the last level
           {5, 0, 0, std::nullopt},  // above level 1
       }},
      {"1001x1000 cell 100: level 2's extra column",
       1001,
       1000,
       100,
       true,
       {
           {4, 10, 9, Derived(1, {1000, 900, 1, 100}, 100, 100)},
           {3, 4, 4, Stored(2, 28, 100, 100)},
           // level 2 is 500 wide, the picture 1001 / 2: its last tile is background
           {3, 5, 0, Derived(2, {}, 100, 100)},
           {3, 6, 0, std::nullopt},
       }},
      {"one level 300x200",
       300,
       200,
       110,
       true,
       {
           {1, 0, 0, Derived(1, {0, 0, 256, 200}, 256, 256)},
           {1, 1, 0, Derived(1, {256, 0, 44, 200}, 256, 256)},
           {1, 0, 1, std::nullopt},
           {0, 0, 0, std::nullopt},
       }},
      {"lzw: no stored pixels",
       1000,
       700,
       110,
       false,
       {
           {4, 0, 0, Derived(1, {0, 0, 110, 110}, 110, 110)},
       }},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    const WebPyramid p = Planned(t.width, t.height, t.cell, t.hasPixels);
    for (const XyzCase& c : t.cases) {
      SCOPED_TRACE(std::to_string(c.z) + "/" + std::to_string(c.x) + "/" + std::to_string(c.y));
      EXPECT_EQ(XyzTile(p, c.z, c.x, c.y), c.tile);
    }
  }
}

TEST(IiifTile, TilesOfEveryScaleFactorAndTheOfferedSizes) {
  using S = IiifAnswer::Status;
  // Region and size are kept as URL text so that each row goes through the parsers too. The tile
  // matters only when the status is kTile.
  struct Case {
    const char* region;
    const char* size;
    S status;
    WebTile tile;
  };
  struct Table {
    const char* name;
    int32_t width, height, cell;
    std::vector<Case> cases;
  };
  // Regions are in full-size pixels, sizes in output pixels, and their ratio picks the level.
  // 880,660,120,40 at 60,20 is half scale: column 880 / 220 = 4, row 660 / 220 = 3, index 3 * 5 +
  // 4 = 19. For 1003x701, a 123 wide region halves to 62 rounded up, but the level holds 501 - 440
  // = 61 pixels; 61 gives the stored tile and 62 is filled out from it. An origin at or past the
  // picture's edge is kOutside, while one off the tile grid, such as 5,0, is kNotOffered.
  const Table tables[] = {
      {"1000x700 cell 110",
       1000,
       700,
       110,
       {
           {"0,0,110,110", "110,110", S::kTile, Stored(1, 0, 110, 110)},
           {"990,0,10,110", "10,110", S::kTile, Stored(1, 9, 10, 110)},
           {"990,0,110,110", "10,110", S::kTile, Stored(1, 9, 10, 110)},  // cut at the edge
           {"880,660,110,40", "110,40", S::kTile, Stored(1, 68, 110, 40)},
           {"0,0,220,220", "110,110", S::kTile, Stored(2, 0, 110, 110)},
           {"880,0,120,220", "60,110", S::kTile, Stored(2, 4, 60, 110)},
           {"880,660,120,40", "60,20", S::kTile, Stored(2, 19, 60, 20)},
           // the last level has an edge of its own: its tiles are cut from it
           {"0,0,440,440", "110,110", S::kTile, Nearest(3, {0, 0, 110, 110}, 110, 110)},
           {"880,440,120,260", "30,65", S::kTile, Nearest(3, {220, 110, 30, 65}, 30, 65)},
           // whole levels: the last one is its stored tile
           {"full", "250,175", S::kTile, Stored(3, 0, 250, 175)},
           {"full", "500,350", S::kTile, Nearest(2, {0, 0, 500, 350}, 500, 350)},
           {"full", "max", S::kTile, Nearest(1, {0, 0, 1000, 700}, 1000, 700)},
           {"1000,0,10,10", "10,10", S::kOutside, {}},
           {"0,700,10,10", "10,10", S::kOutside, {}},
           {"5,0,110,110", "110,110", S::kNotOffered, {}},
           {"0,0,110,110", "111,110", S::kNotOffered, {}},
           {"0,0,110,110", "55,55", S::kNotOffered, {}},
           {"0,0,100,110", "100,110", S::kNotOffered, {}},
           {"full", "251,175", S::kNotOffered, {}},
       }},
      {"1003x701 cell 110: IIIF rounds up where the level rounded down",
       1003,
       701,
       110,
       {
           {"880,0,123,220", "61,110", S::kTile, Stored(2, 4, 61, 110)},
           {"880,0,123,220", "62,110", S::kTile, Nearest(2, {440, 0, 61, 110}, 62, 110)},
           {"880,660,123,41", "62,21", S::kTile, Nearest(2, {440, 330, 61, 20}, 62, 21)},
       }},
      {"1001x1000 cell 100: a column of one pixel",
       1001,
       1000,
       100,
       {
           {"1000,0,1,100", "1,100", S::kTile, Stored(1, 10, 1, 100)},
           // level 2 keeps nothing of it (an extra empty column): its last
           // column stands in
           {"1000,0,1,200", "1,100", S::kTile, Nearest(2, {499, 0, 1, 100}, 1, 100)},
       }},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    const WebPyramid p = Planned(t.width, t.height, t.cell);
    for (const Case& c : t.cases) {
      SCOPED_TRACE(std::string(c.region) + "/" + c.size);
      const auto region = ParseIiifRegion(c.region);
      const auto size = ParseIiifSize(c.size);
      // Both optionals are dereferenced next, so a failed parse must end the test here instead of
      // going on.
      ASSERT_TRUE(region && size);
      const IiifAnswer a = IiifTile(p, *region, *size);
      EXPECT_EQ(a.status, c.status);
      if (c.status == S::kTile) {
        EXPECT_EQ(a.tile, c.tile);
      }
    }
  }
}

TEST(IiifParse, OnlyTheFormsOfLevelZero) {
  // Covers missing and surplus fields, a zero width, signs, spaces, an exponent and a number too
  // large for the URL number limit.
  const char* bad_regions[] = {"",           "square",      "pct:0,0,10,10",
                               "0,0,10",     "0,0,10,10,1", "0,0,0,10",
                               "-1,0,10,10", "-0,0,10,10",  "+1,0,10,10",
                               "0,0,10,10,", "1e3,0,1,1",   "0,0,99999999999999999,1",
                               " 0,0,1,1"};
  for (const char* r : bad_regions) EXPECT_FALSE(ParseIiifRegion(r)) << r;
  // A size must give both sides, each above zero: forms that leave one out, scale by percentage or
  // carry a prefix are refused.
  const char* bad_sizes[] = {"", "10,", ",10", "pct:50", "!10,10", "^10,10", "0,10", "10,10,10"};
  for (const char* s : bad_sizes) EXPECT_FALSE(ParseIiifSize(s)) << s;
  const auto r = ParseIiifRegion("12,0,7,300");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->full);
  EXPECT_EQ(r->x, 12);
  EXPECT_EQ(r->y, 0);
  EXPECT_EQ(r->width, 7);
  EXPECT_EQ(r->height, 300);
  EXPECT_TRUE(ParseIiifRegion("full")->full);
  EXPECT_TRUE(ParseIiifSize("max")->max);
  EXPECT_EQ(ParseIiifSize("3,4")->height, 4);
}

// Every number of a request's path (XYZ, IIIF, raw tiles, ranges) is read
// by one parser: decimal digits, nothing else, up to 2^40.
TEST(UrlNumber, DigitsOnly) {
  // 1099511627777 is 2^40 + 1, the first value over the limit.
  for (const char* bad :
       {"", "-0", "+0", " 1", "1 ", "0x1", "1.0", "1099511627777", "1234567890123456"}) {
    EXPECT_FALSE(ParseUrlNumber(bad)) << bad;
  }
  EXPECT_EQ(ParseUrlNumber("0"), 0);
  // Leading zeros are accepted, so different texts can name the same number.
  EXPECT_EQ(ParseUrlNumber("007"), 7);
  // The limit itself is still allowed.
  EXPECT_EQ(ParseUrlNumber("1099511627776"), int64_t{1} << 40);
}

}  // namespace
}  // namespace bmp2pyr
