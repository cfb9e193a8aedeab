// Georeferencing: world files and GeoTIFF keys read, kept beside a pyramid
// in georef.json, and written out with extracted pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "export/export.h"
#include "extract/extract.h"
#include "georef/georef_file.h"
#include "georef/georeference.h"
#include "georef/geotiff_keys.h"
#include "georef/map_point.h"
#include "georef/world_file.h"
#include "pyramid/build_pyramid.h"
#include "tests/bmp_fixture.h"
#include "tests/geotiff_fixture.h"
#include "tests/png_fixture.h"
#include "tests/test_host.h"
#include "web/documents.h"
#include "web/tiles.h"

namespace bmp2pyr {
namespace {

using testing::BmpRecipe;
using testing::GeoTiffRecipe;
using testing::TempFolder;

// Binary mode matters here: the line endings under test, "\n" or "\r\n", reach the disk unchanged.
// The stream is a temporary, so it is flushed and closed when the statement ends, before a reader
// opens the same path.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the bytes as they lie on disk. A file that cannot be opened gives an empty string, so a
// missing output shows up as a failed comparison or JSON parse in the caller.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes the coefficients in the order x0, a, b, y0, d, e, where x = x0 + a * column + b * row and
// y = y0 + d * column + e * row. (x0, y0) is the outer corner of the top-left pixel, not its
// centre, and e is negative when north is up.
GeoTransform Gt(double x0, double a, double b, double y0, double d, double e) {
  GeoTransform t;
  t.g = {x0, a, b, y0, d, e};
  return t;
}

// ---- World files ----------------------------------------------------------

TEST(WorldFile, ParsesStrictly) {
  struct Case {
    const char* text;
    std::optional<GeoTransform> expected;  // none: refused
  };
  // A world file orders its numbers differently from Gt: x per column, y per column, x per row, y
  // per row, then the centre of the top-left pixel. For the rotated case the corner is 100 - (2 +
  // 1) / 2 = 98.5 and 200 - (1 - 2) / 2 = 200.5. Blanks around a number, CRLF and trailing empty
  // lines pass, while an empty line between numbers does not. The case of four ones has the
  // determinant 1 * 1 - 1 * 1 = 0.
  const Case cases[] = {
      // Centre of the top-left pixel at (500015, 4599985): its corner is
      // half a pixel up and left.
      {"30\n0\n0\n-30\n500015\n4599985\n", Gt(500000, 30, 0, 4600000, 0, -30)},
      {"  30\r\n0\t\r\n0\r\n-30\r\n500015\r\n4599985\r\n\r\n\n",
       Gt(500000, 30, 0, 4600000, 0, -30)},
      {"30\n0\n0\n-30\n500015\n4599985", Gt(500000, 30, 0, 4600000, 0, -30)},
      // Rotated: the half-pixel step back runs along both pixel axes.
      {"2\n1\n1\n-2\n100\n200\n", Gt(98.5, 2, 1, 200.5, 1, -2)},
      {"+2.5e0\n0\n0\n-2.5\n1.25\n-1.25\n", Gt(0, 2.5, 0, 0, 0, -2.5)},
      {"30\n0\n0\n-30\n500015\n", std::nullopt},              // five numbers
      {"30\n0\n0\n-30\n500015\n4599985\n7\n", std::nullopt},  // seven
      {"30\n0\n\n0\n-30\n500015\n4599985\n", std::nullopt},   // a gap
      {"30\n0\n0\n-30\nnan\n4599985\n", std::nullopt},
      {"30\n0\n0\n-30\ninf\n4599985\n", std::nullopt},
      {"30\n0\n0\n-30\n1e999\n4599985\n", std::nullopt},  // overflows
      {"0x1e\n0\n0\n-30\n500015\n4599985\n", std::nullopt},
      {"30,5\n0\n0\n-30\n500015\n4599985\n", std::nullopt},
      {"30 0\n0\n-30\n500015\n4599985\n", std::nullopt},
      {"1\n1\n1\n1\n0\n0\n", std::nullopt},  // not invertible
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string problem;
    const auto t = ParseWorldFile(c.text, problem);
    // Exact comparison works because the coefficients and half-pixel steps in the table are exact
    // in binary floating point.
    EXPECT_EQ(t, c.expected) << c.text;
    // A message has to be set exactly when the text is refused, so callers may rely on either the
    // result or the message.
    EXPECT_EQ(problem.empty(), c.expected.has_value()) << c.text;
  }
  std::string problem;
  EXPECT_FALSE(ParseWorldFile(std::string(kMaxWorldFileBytes + 1, ' '), problem));
}

TEST(WorldFile, TextReadsBackExactly) {
  // Writing moves the origin to the pixel's centre and parsing moves it back, both by way of
  // decimal text, so a last-digit difference is allowed. The tolerance is relative, with 1e-12
  // added for coefficients that are 0, where a relative one would allow nothing.
  for (const GeoTransform& t :
       {Gt(500000, 30, 0, 4600000, 0, -30), Gt(0.1, 1.0 / 3, -0.2, 1e7 / 3, 0.7, -2.0 / 7)}) {
    std::string problem;
    const auto back = ParseWorldFile(WorldFileText(t), problem);
    ASSERT_TRUE(back) << problem;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back->g[i], t.g[i], 1e-9 * std::abs(t.g[i]) + 1e-12);
  }
}

TEST(WorldFile, Names) {
  // The order is part of the contract: the short form from the first and last letter of the
  // extension, then the whole extension plus "w", then "wld", with lower case before upper case
  // for each.
  EXPECT_EQ(WorldFileCandidates("/m/map.tif"),
            (std::vector<std::string>{"/m/map.tfw", "/m/map.TFW", "/m/map.tifw", "/m/map.TIFW",
                                      "/m/map.tiffw", "/m/map.TIFFW", "/m/map.wld", "/m/map.WLD"}));
  // The dot in the folder's name must not be taken for the start of the extension, and an
  // upper-case extension still has the lower-case candidate first.
  EXPECT_EQ(WorldFileCandidates("/m/a.b/map.PNG").front(), "/m/a.b/map.pgw");
  EXPECT_EQ(WorldFileCandidates("/m/map").front(), "/m/map.wld");
  // For writing there is a single name, not a list. Its case follows the picture's extension, so
  // x.BMP gets x.BPW, and a name with no extension falls back to "wld".
  EXPECT_EQ(WorldFileNameFor("/o/x.png"), "/o/x.pgw");
  EXPECT_EQ(WorldFileNameFor("/o/x.jpeg"), "/o/x.jgw");
  EXPECT_EQ(WorldFileNameFor("/o/x.BMP"), "/o/x.BPW");
  EXPECT_EQ(WorldFileNameFor("/o.d/x"), "/o.d/x.wld");
}

// ---- Reading a source's georeference --------------------------------------

TEST(ReadGeoreference, FindsKeysAndWorldFiles) {
  TempFolder dir;
  const std::string utm = dir / "utm.tif", geo = dir / "geo.tif", point = dir / "point.tif",
                    rotated_tif = dir / "matrix.tif", png = dir / "plain.png",
                    bmp = dir / "rotated.bmp", both = dir / "both.tif";
  testing::WriteGeoTiff(utm, {});
  GeoTiffRecipe g4326;
  g4326.epsg = 4326;
  g4326.geographic = true;
  g4326.originX = 14.5;
  g4326.originY = 46.25;
  // This is 1/1024 of a degree, a power of two, so the transform read back can be compared
  // exactly.
  g4326.pixelX = g4326.pixelY = 0.0009765625;
  testing::WriteGeoTiff(geo, g4326);
  GeoTiffRecipe pixel_is_point;
  pixel_is_point.pixelIsPoint = true;
  testing::WriteGeoTiff(point, pixel_is_point);
  const std::string user = dir / "user.tif";
  GeoTiffRecipe user_defined;  // a transverse Mercator of its own, no EPSG code
  // WriteGeoTiff looks at proj4 before epsg, so the recipe's default code 32633 is not written to
  // this file.
  user_defined.proj4 =
      "+proj=tmerc +lat_0=0 +lon_0=16.5 +k=0.9999 +x_0=2500000 +y_0=0 "
      "+ellps=GRS80 +units=m";
  testing::WriteGeoTiff(user, user_defined);
  GeoTiffRecipe matrix;
  // Row by row, this reads x = 2 * column + 1 * row + 1000 and y = 1 * column - 2 * row + 2000. It
  // takes the place of the tiepoint and pixel scale.
  matrix.matrix = std::vector<double>{2, 1, 0, 1000, 1, -2, 0, 2000, 0, 0, 0, 0, 0, 0, 0, 1};
  testing::WriteGeoTiff(rotated_tif, matrix);
  testing::PngRecipe png_recipe;
  png_recipe.width = png_recipe.height = 2;
  png_recipe.samples.assign(12, 9);
  testing::WriteFile(png, testing::MakePng(png_recipe));
  // The pixel's centre is (10.25, 19.75) and half a pixel is 0.25, which puts the corner at (10,
  // 20).
  WriteText(dir / "plain.pgw", "0.5\n0\n0\n-0.5\n10.25\n19.75\n");
  testing::WriteFile(bmp, testing::MakeBmp({}));
  WriteText(dir / "rotated.bpw", "2\n1\n1\n-2\n100\n200\n");
  testing::WriteGeoTiff(both, {});
  // This world file disagrees with the keys on purpose: it would give a corner at (0, 1) and
  // pixels of size 1, so the transform read back tells which source was used.
  WriteText(dir / "both.tfw", "1\n0\n0\n-1\n0.5\n0.5\n");

  struct Case {
    std::string path;
    GeoTransform transform;
    GeorefOrigin origin;
    int epsg;  // -1: no system
    bool geographic;
    size_t warnings;
  };
  const Case cases[] = {
      {utm, Gt(500000, 30, 0, 4600000, 0, -30), GeorefOrigin::kGeoTiffKeys, 32633, false, 0},
      {geo, Gt(14.5, 0.0009765625, 0, 46.25, 0, -0.0009765625), GeorefOrigin::kGeoTiffKeys, 4326,
       true, 0},
      // The tiepoint names the pixel's centre.
      {point, Gt(499985, 30, 0, 4600015, 0, -30), GeorefOrigin::kGeoTiffKeys, 32633, false, 0},
      {rotated_tif, Gt(1000, 2, 1, 2000, 1, -2), GeorefOrigin::kGeoTiffKeys, 32633, false, 0},
      // A system of user-defined keys is left out, and said to be.
      {user, Gt(500000, 30, 0, 4600000, 0, -30), GeorefOrigin::kGeoTiffKeys, -1, false, 1},
      {png, Gt(10, 0.5, 0, 20, 0, -0.5), GeorefOrigin::kWorldFile, -1, false, 0},
      {bmp, Gt(98.5, 2, 1, 200.5, 1, -2), GeorefOrigin::kWorldFile, -1, false, 0},
      // The keys win; the world file beside is said to be left.
      {both, Gt(500000, 30, 0, 4600000, 0, -30), GeorefOrigin::kGeoTiffKeys, 32633, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const GeorefReading r = ReadGeoreference(c.path, 0);
    ASSERT_TRUE(r.georef);
    EXPECT_EQ(r.georef->transform, c.transform);
    EXPECT_EQ(r.georef->origin, c.origin);
    EXPECT_EQ(r.warnings.size(), c.warnings);
    // Without a system there is nothing to dereference, so the remaining checks are skipped for
    // this case.
    if (c.epsg < 0) {
      EXPECT_FALSE(r.georef->system);
      continue;
    }
    ASSERT_TRUE(r.georef->system);
    EXPECT_EQ(r.georef->system->epsg, c.epsg);
    EXPECT_EQ(r.georef->system->geographic, c.geographic);
    // These are the WKT 2 keywords. The older WKT 1 spellings, GEOGCS and PROJCS, would not match.
    EXPECT_NE(r.georef->system->wkt.find(c.geographic ? "GEOGCRS" : "PROJCRS"), std::string::npos);
  }
  // The fixture writes the code and no name, so the name has to come from looking up EPSG:32633.
  EXPECT_EQ(ReadGeoreference(utm, 0).georef->system->name, "WGS 84 / UTM zone 33N");
  EXPECT_NE(ReadGeoreference(user, 0).warnings.at(0).find("user-defined"), std::string::npos);
  // Bounds in longitude and latitude through PROJ: UTM 33N's false easting
  // of 500 km lies on its central meridian, 15 degrees east, where the
  // northing is the meridian arc times 0.9996 (4,601,841 m of arc: 41.5517
  // degrees on WGS 84, worked out by hand to 1e-4).
  const auto lonlat = LonLatBoundsOf(*ReadGeoreference(utm, 0).georef, 230, 190);
  ASSERT_TRUE(lonlat);
  // The image's west edge is x = 500000, the central meridian itself, so the least longitude is
  // 15. North of the equator a line of constant northing falls in latitude away from that
  // meridian, so the greatest latitude is at the top-left corner.
  EXPECT_NEAR(lonlat->minX, 15.0, 1e-9);
  EXPECT_NEAR(lonlat->maxY, 41.5517, 1e-3);
}

TEST(ReadGeoreference, DamageIsAWarningAndNoGeoreference) {
  TempFolder dir;
  struct Case {
    std::string name;
    GeoTiffRecipe recipe;
    std::string says;
  };
  GeoTiffRecipe short_directory;  // claims 4 keys, holds 1
  // The header 1, 1, 0, 4 promises four keys of four shorts, which with the header makes 20
  // shorts, but the array has 8. WriteGeoTiff prefers this array to the recipe's epsg.
  short_directory.rawKeyDirectory = std::vector<uint16_t>{1, 1, 0, 4, 1024, 0, 1, 1};
  GeoTiffRecipe unknown_code;
  // The directory itself is well formed here and the transform is good, yet a code that cannot be
  // resolved drops the whole georeference. User-defined keys, by contrast, lose just the system
  // and keep the transform.
  unknown_code.epsg = 1;
  GeoTiffRecipe zero_scale;
  // A column step of 0 makes the determinant 0 * -30 = 0, so no map point could be turned back
  // into a pixel.
  zero_scale.pixelX = 0;
  GeoTiffRecipe no_keys;  // a transform alone
  no_keys.epsg = 0;
  const Case cases[] = {
      {"short.tif", short_directory, "GeoTIFF keys not used"},
      {"unknown.tif", unknown_code, "EPSG:1"},
      {"flat.tif", zero_scale, "not invertible"},
      {"nokeys.tif", no_keys, ""},  // kept, in no named system
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteGeoTiff(dir / c.name, c.recipe);
    const GeorefReading r = ReadGeoreference(dir / c.name, 0);
    // An empty `says` marks the case that must be accepted without a warning.
    if (c.says.empty()) {
      ASSERT_TRUE(r.georef);
      EXPECT_FALSE(r.georef->system);
      EXPECT_TRUE(r.warnings.empty());
      continue;
    }
    EXPECT_FALSE(r.georef);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find(c.says), std::string::npos) << r.warnings[0];
  }
  testing::WriteFile(dir / "x.bmp", testing::MakeBmp({}));
  // Four numbers where six are needed. The warning has to carry both the world file's name and the
  // count found, so a user can tell which file to look at.
  WriteText(dir / "x.bpw", "1\n0\n0\n-1\n");
  const GeorefReading r = ReadGeoreference(dir / "x.bmp", 0);
  EXPECT_FALSE(r.georef);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("x.bpw: not used: holds 4 numbers"), std::string::npos);
}

// ---- Kept by the conversion, written by extract ---------------------------

ConversionResult Convert(const std::string& source, const std::string& out, int32_t cell = 16) {
  // The output folder may already hold an earlier conversion: one test below converts twice into
  // the same folder and expects the second run to bring it up to date.
  ConversionRequest request;
  request.sourcePath = source;
  request.outputFolder = out;
  request.cellSize = cell;
  testing::TestHost host;
  return BuildPyramid(request, host);
}

TEST(MapPoint, PixelCentresInTheSystemAndInDegrees) {
  Georeference utm{Gt(500000, 30, 0, 4600000, 0, -30), std::nullopt, GeorefOrigin::kWorldFile, ""};
  // The centre of pixel (0, 0) is 500000 + 0.5 * 30 and 4600000 - 0.5 * 30. With a null
  // transformer the text ends after the map coordinates.
  EXPECT_EQ(MapPointText(utm, nullptr, 0, 0), "x 500015.00 y 4599985.00");
  EXPECT_EQ(SystemTitle(utm), "unnamed system");
  std::string problem;
  utm.system = SystemFromEpsg(32633, problem);
  ASSERT_TRUE(utm.system) << problem;
  const LonLatTransformer to_lonlat(*utm.system);
  // On the central meridian the longitude is 15 degrees whatever the row.
  const std::string text = MapPointText(utm, &to_lonlat, -1, 10);
  // Column -1 lies left of the image and is still computed: x = 500000 - 0.5 * 30 and y = 4600000
  // - 10.5 * 30. That is 15 m west of the meridian, about 0.00018 degrees at this latitude. Just
  // the prefix is compared, leaving later digits and the latitude free.
  EXPECT_TRUE(text.starts_with("x 499985.00 y 4599685.00  lon 14.99982")) << text;
  EXPECT_EQ(SystemTitle(utm), "EPSG:32633 WGS 84 / UTM zone 33N");
  const Georeference degrees{Gt(14, 0.5, 0, 46, 0, -0.5), SystemFromEpsg(4326, problem),
                             GeorefOrigin::kGeoTiffKeys, ""};
  // A system in degrees is printed with six decimals instead of two: 14 + 1.5 * 0.5 = 14.75 and 46
  // - 1.5 * 0.5 = 45.25.
  EXPECT_EQ(MapPointText(degrees, nullptr, 1, 1), "x 14.750000 y 45.250000");
}

TEST(GeorefFile, LevelsFollowLevelOneByTheirScale) {
  TempFolder dir;
  testing::WriteGeoTiff(dir / "utm.tif", {});  // 230 x 190, 30 m pixels
  const ConversionResult result = Convert(dir / "utm.tif", dir / "pyr");
  // Sizes halve and round down: 230 x 190, 115 x 95, 57 x 47.
  ASSERT_EQ(result.levels.size(), 3u);
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_EQ(result.georefPath, dir / "pyr/georef.json");
  const nlohmann::json j = nlohmann::json::parse(ReadText(dir / "pyr/georef.json"));
  EXPECT_EQ(j["system"]["epsg"], 32633);
  EXPECT_EQ(j["origin"], "GeoTIFF keys");
  EXPECT_EQ(j["from"], dir / "utm.tif");
  EXPECT_EQ(j["transform"], nlohmann::json({500000, 30, 0, 4600000, 0, -30}));
  // The order is least x, least y, greatest x, greatest y. The least y, 4594300, belongs to the
  // bottom row because y falls as rows go down.
  EXPECT_EQ(j["bounds"], nlohmann::json({500000, 4600000 - 190 * 30, 500000 + 230 * 30, 4600000}));
  // Level 3 is 230 / 4 = 57 by 190 / 4 = 47 pixels of 120 m from the same
  // corner: it covers 228 x 188 source pixels, not the whole image.
  const nlohmann::json& level3 = j["levels"][2];
  EXPECT_EQ(level3["level"], 3);
  EXPECT_EQ(level3["width"], 57);
  EXPECT_EQ(level3["height"], 47);
  // The pixel size doubles with each level, 30 * 2 * 2 = 120. Stretching 57 pixels over the full
  // 6900 m width would give about 121.05 and shift the level against the others.
  EXPECT_EQ(level3["transform"], nlohmann::json({500000, 120, 0, 4600000, 0, -120}));
  EXPECT_EQ(j["levels"][0]["transform"], j["transform"]);

  std::string problem;
  const auto back = ParseGeorefFile(ReadText(dir / "pyr/georef.json"), problem);
  ASSERT_TRUE(back) << problem;
  // Compared without a tolerance: the coefficients, system, origin and source path must survive
  // the JSON text unchanged.
  EXPECT_EQ(back->georef, *ReadGeoreference(dir / "utm.tif", 0).georef);
  EXPECT_EQ(back->width, 230);
}

TEST(GeorefFile, KeptBesideUnchangedLevelsAndRemovedWhenStale) {
  TempFolder dir;
  BmpRecipe recipe;
  recipe.width = 150;
  recipe.height = 90;
  testing::WriteFile(dir / "map.bmp", testing::MakeBmp(recipe));
  Convert(dir / "map.bmp", dir / "plain");
  EXPECT_FALSE(std::filesystem::exists(dir / "plain/georef.json"));
  // The centre (1, -1) with pixels of size 2 puts the corner at (0, 0).
  WriteText(dir / "map.bpw", "2\n0\n0\n-2\n1\n-1\n");
  Convert(dir / "map.bmp", dir / "geo");
  ASSERT_TRUE(std::filesystem::exists(dir / "geo/georef.json"));
  // The georeference lives entirely in its own file, so adding one must not change a byte of the
  // levels.
  for (const char* level : {"1.pyr", "2.pyr"}) {
    EXPECT_EQ(testing::ReadFile(dir / "plain/" + level), testing::ReadFile(dir / "geo/" + level))
        << level;
  }
  // The world file gone, the next conversion takes the stale file away.
  std::filesystem::remove(dir / "map.bpw");
  const ConversionResult again = Convert(dir / "map.bmp", dir / "geo");
  EXPECT_TRUE(again.georefPath.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "geo/georef.json"));
}

TEST(GeorefFile, DamagedKeysConvertWithAWarningAndNoFile) {
  TempFolder dir;
  GeoTiffRecipe damaged;
  damaged.rawKeyDirectory = std::vector<uint16_t>{1, 1, 0, 4, 1024, 0, 1, 1};
  testing::WriteGeoTiff(dir / "bad.tif", damaged);
  // Bad keys cost the georeference, not the conversion: the warning is passed on in the result and
  // level 1 is still written.
  const ConversionResult result = Convert(dir / "bad.tif", dir / "pyr");
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].find("GeoTIFF keys not used"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "pyr/georef.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "pyr/1.pyr"));
}

TEST(GeorefFile, ParserRefusesWhatIsNotOne) {
  const std::string good =
      R"({"georef":1,"system":null,"origin":"world file","from":"/a.pgw","width":2,"height":3,)"
      R"("transform":[0,1,0,0,0,-1]})";
  std::string problem;
  // The accepted text comes first as the baseline. Apart from an empty "from", the full objects
  // below change one thing in it: the version, a width of 0, five coefficients, a transform that
  // cannot be inverted, an unknown origin, or a negative EPSG code.
  ASSERT_TRUE(ParseGeorefFile(good, problem)) << problem;
  for (
      const char* bad : {
          "[]",
          "{",
          R"({"georef":2,"system":null,"origin":"world file","from":"","width":2,"height":3,"transform":[0,1,0,0,0,-1]})",
          R"({"georef":1,"system":null,"origin":"world file","from":"","width":0,"height":3,"transform":[0,1,0,0,0,-1]})",
          R"({"georef":1,"system":null,"origin":"world file","from":"","width":2,"height":3,"transform":[0,1,0,0,0]})",
          R"({"georef":1,"system":null,"origin":"world file","from":"","width":2,"height":3,"transform":[0,0,0,0,0,0]})",
          R"({"georef":1,"system":null,"origin":"guess","from":"","width":2,"height":3,"transform":[0,1,0,0,0,-1]})",
          R"({"georef":1,"system":{"epsg":-4},"origin":"world file","from":"","width":2,"height":3,"transform":[0,1,0,0,0,-1]})",
      }) {
    // Clearing drops the message of the previous refusal, which would otherwise satisfy the check
    // that this one sets its own.
    problem.clear();
    EXPECT_FALSE(ParseGeorefFile(bad, problem)) << bad;
    EXPECT_FALSE(problem.empty()) << bad;
  }
}

TEST(ExtractGeoref, RegionOfLevelTwoLiesWhereTheSourceRectangleDoes) {
  TempFolder dir;
  testing::WriteGeoTiff(dir / "utm.tif", {});
  Convert(dir / "utm.tif", dir / "pyr");
  const GeoTransform source = ReadGeoreference(dir / "utm.tif", 0).georef->transform;
  cli::ExtractRequest request;
  request.pyramid = dir / "pyr";
  request.level = 2;
  // Left, top, width and height in level 2 pixels, each two source pixels wide: 5 * 2 = 10 to (5 +
  // 20) * 2 = 50 across, and 7 * 2 = 14 to (7 + 11) * 2 = 36 down.
  request.region = PixelRect{5, 7, 20, 11};
  // Level 2's rectangle is source pixels 10..50 by 14..36.
  const double corners[2][2] = {{10, 14}, {50, 36}};
  // For these formats the position goes into a world file beside the picture, whose name depends
  // on the extension.
  for (const char* name : {"cut.png", "cut.jpg", "cut.bmp"}) {
    SCOPED_TRACE(name);
    request.out = dir / name;
    const cli::ExtractResult r = cli::Extract(request);
    EXPECT_TRUE(r.georeferenced);
    ASSERT_EQ(r.worldFile, WorldFileNameFor(request.out));
    std::string problem;
    const auto t = ParseWorldFile(ReadText(r.worldFile), problem);
    ASSERT_TRUE(t) << problem;
    EXPECT_EQ(t->X(0, 0), source.X(corners[0][0], corners[0][1]));
    EXPECT_EQ(t->Y(0, 0), source.Y(corners[0][0], corners[0][1]));
    // The far corner checks the pixel size as well as the origin: 500300 + 20 * 60 and 500000 + 50
    // * 30 are both 501500.
    EXPECT_EQ(t->X(20, 11), source.X(corners[1][0], corners[1][1]));
    EXPECT_EQ(t->Y(20, 11), source.Y(corners[1][0], corners[1][1]));
  }
  request.out = dir / "cut.tif";
  const cli::ExtractResult r = cli::Extract(request);
  EXPECT_TRUE(r.georeferenced);
  // A TIFF carries its position in its own keys, so no world file is written, and unlike a world
  // file the keys also name the system.
  EXPECT_TRUE(r.worldFile.empty());
  const GeorefReading back = ReadGeoreference(request.out, 0);
  ASSERT_TRUE(back.georef);
  EXPECT_EQ(back.georef->origin, GeorefOrigin::kGeoTiffKeys);
  // The origin is 500000 + 10 * 30 = 500300 and 4600000 - 14 * 30 = 4599580, with level 2 pixels
  // of 60 m.
  EXPECT_EQ(back.georef->transform, Gt(500300, 60, 0, 4599580, 0, -60));
  ASSERT_TRUE(back.georef->system);
  EXPECT_EQ(back.georef->system->epsg, 32633);
}

TEST(ExportGeoref, WebDocumentsAndExportsCarryIt) {
  TempFolder dir;
  testing::WriteGeoTiff(dir / "utm.tif", {});
  Convert(dir / "utm.tif", dir / "pyr");
  const GeoTransform level1 = Gt(500000, 30, 0, 4600000, 0, -30);

  ExportRequest request;
  request.pyramid = dir / "pyr";
  request.format = ExportFormat::kDzi;
  request.out = dir / "dzi";
  request.name = "map";
  Export(request);
  // The same request is reused for the three formats, so fields set earlier stay set. Here the
  // world file takes the request's name, while the IIIF export below calls it info.wld.
  EXPECT_EQ(ReadText(dir / "dzi/map.wld"), WorldFileText(level1));
  request.format = ExportFormat::kIiif;
  request.out = dir / "iiif";
  request.baseUrl = "https://example.org/map";
  Export(request);
  EXPECT_EQ(ReadText(dir / "iiif/info.wld"), WorldFileText(level1));

  request.format = ExportFormat::kPmtiles;
  request.out = dir / "map.pmtiles";
  Export(request);
  // The metadata's place and length: header bytes 24 and 32, little-endian.
  const std::vector<uint8_t> archive = testing::ReadFile(dir / "map.pmtiles");
  // Reads eight bytes from the highest down, shifting the sum left before adding the next. Bytes
  // 2C 01 followed by six zeros give 1 * 256 + 44 = 300.
  auto u64 = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | archive[at + i];
    return v;
  };
  // The slice is parsed just as it lies in the archive, so the metadata must be stored
  // uncompressed.
  const std::string metadata(archive.begin() + u64(24), archive.begin() + u64(24) + u64(32));
  const nlohmann::json m = nlohmann::json::parse(metadata);
  EXPECT_EQ(m["georef"]["system"]["epsg"], 32633);
  EXPECT_EQ(m["georef"]["transform"], nlohmann::json(level1.g));
  EXPECT_FALSE(m["georef"].contains("from"));  // no path of this machine

  const Pyramid pyramid = Pyramid::Open(dir / "pyr");
  // The documents below take a pointer into this optional, so it has to hold a value and stay
  // alive while they are built.
  const std::optional<PyramidGeoref> kept = ReadGeorefFile(dir / "pyr");
  ASSERT_TRUE(kept);
  const nlohmann::json tile_json = nlohmann::json::parse(
      TileJson(WebPyramid::Of(pyramid), "utm", "http://localhost/xyz/utm/{z}/{x}/{y}.jpg", &*kept));
  EXPECT_EQ(tile_json["georef"]["bounds"],
            nlohmann::json({500000, 4600000 - 190 * 30, 500000 + 230 * 30, 4600000}));
  EXPECT_EQ(tile_json["georef"]["system"]["name"], "WGS 84 / UTM zone 33N");
  const nlohmann::json levels = nlohmann::json::parse(LevelsJson(pyramid, &*kept));
  // The array counts from 0, so index 1 is level 2, with pixels of 2 * 30 = 60 m.
  EXPECT_EQ(levels["levels"][1]["transform"], nlohmann::json({500000, 60, 0, 4600000, 0, -60}));
  // A null pointer is how a pyramid without a georeference is passed, and then the member is left
  // out rather than written as null.
  EXPECT_FALSE(nlohmann::json::parse(LevelsJson(pyramid, nullptr)).contains("georef"));
}

}  // namespace
}  // namespace bmp2pyr
