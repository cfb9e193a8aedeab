/*
 * Matches a requested name against a fixed table, so request text never becomes part of a disk
 * path.
 */
#include "web/vendor_files.h"

#include <fstream>
#include <sstream>

#include "platform/error.h"

namespace bmp2pyr {

const VendorFile* FindVendorFile(std::string_view name) {
  for (const VendorFile& file : kVendorFiles) {
    // Points into the static table: never freed by the caller.
    if (file.name == name) return &file;
  }
  return nullptr;
}

std::string ReadVendorFile(const std::string& web_dir, const VendorFile& file) {
  std::ifstream in(web_dir + "/" + std::string(file.path), std::ios::binary);
  if (!in) {
    throw Error(web_dir,
                "the viewer scripts are not installed (" + std::string(file.path) + " is missing)");
  }
  std::ostringstream bytes;
  // An empty file sets failbit here, but str() still returns "".
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace bmp2pyr
