#include "serve/microhttpd_library.h"

namespace bmp2pyr {

// That of the library the build found: the one its header describes.
B2P_DEFINE_LIBRARY_ACCESSOR(MicrohttpdLibrary, Microhttpd, B2P_MICROHTTPD_SONAME,
                            B2P_MICROHTTPD_FUNCTIONS)

}  // namespace bmp2pyr
