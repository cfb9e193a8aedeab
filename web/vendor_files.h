#pragma once

// The viewers' scripts and styles the pages use, kept unchanged from npm
// with their licences in vendor/ beside this file (installed as
// share/bmp2pyr/web/vendor/): by the name a page asks for them under, where
// they lie in the web folder, and their media type. pyrtool serve sends
// them; an export writes them into its page.

#include <span>
#include <string>
#include <string_view>

namespace bmp2pyr {

struct VendorFile {
  std::string_view name;  // as the server's /web/{name}
  std::string_view path;  // in the web folder
  std::string_view type;
};

inline constexpr VendorFile kVendorFiles[] = {
    {"openseadragon.js", "vendor/openseadragon/openseadragon.js", "text/javascript"},
    {"leaflet.js", "vendor/leaflet/leaflet-src.js", "text/javascript"},
    {"leaflet.css", "vendor/leaflet/leaflet.css", "text/css"},
    {"pmtiles.js", "vendor/pmtiles/pmtiles.js", "text/javascript"},
};

// The file of that name; nullptr for any other name.
const VendorFile* FindVendorFile(std::string_view name);

// The file's bytes from the web folder `web_dir`. Throws Error naming
// `web_dir` when it is missing ("the viewer scripts are not installed").
std::string ReadVendorFile(const std::string& web_dir, const VendorFile& file);

}  // namespace bmp2pyr
