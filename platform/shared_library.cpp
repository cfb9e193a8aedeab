#include "platform/shared_library.h"

#include <dlfcn.h>

#include "platform/error.h"

namespace bmp2pyr {

void* OpenSharedLibrary(const char* soname) {
  // Never closed: the libraries keep global state (PROJ's database
  // connections, libtiff's registered tags) that outlives any one caller.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    throw Error(soname, std::string("cannot be loaded: ") + (why ? why : "not installed"));
  }
  return library;
}

void* SharedLibrarySymbol(void* library, const char* soname, const char* symbol) {
  void* address = dlsym(library, symbol);
  if (!address) throw Error(soname, std::string("has no function ") + symbol);
  return address;
}

}  // namespace bmp2pyr
