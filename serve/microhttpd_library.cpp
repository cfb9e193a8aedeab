#include "serve/microhttpd_library.h"

namespace bmp2pyr {

const MicrohttpdLibrary& Microhttpd() {
  static const MicrohttpdLibrary functions = [] {
    // That of the library the build found: the one its header describes.
    const char* soname = B2P_MICROHTTPD_SONAME;
    void* library = OpenSharedLibrary(soname);
    MicrohttpdLibrary table;
    B2P_MICROHTTPD_FUNCTIONS(B2P_RESOLVE_FUNCTION)
    return table;
  }();
  return functions;
}

}  // namespace bmp2pyr
