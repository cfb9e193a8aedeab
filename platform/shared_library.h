#pragma once

#include <string>

namespace bmp2pyr {

// A system library loaded when first needed instead of at start. Some pull
// in dozens of others (PROJ brings curl, Kerberos, LDAP ...) that cost every
// process time and memory, though few runs use them.
//
// Handle of the library `soname` ("libproj.so.25"), loaded on first use and
// kept for the life of the process. Throws Error naming the library when
// the system has no such library. Any thread.
void* OpenSharedLibrary(const char* soname);

// Address of `symbol` in `library` (from OpenSharedLibrary of `soname`).
// Throws Error when the library has no such symbol.
void* SharedLibrarySymbol(void* library, const char* soname, const char* symbol);

}  // namespace bmp2pyr

// For a table of the functions a caller takes from such a library, named by
// a list macro LIST(X) that applies X to each function's name: a member per
// function, of the type its header declares ...
#define B2P_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
// ... and its address, filled in from `library` (of `soname`) into `table`.
#define B2P_RESOLVE_FUNCTION(name)                     \
  table.name = reinterpret_cast<decltype(table.name)>( \
      ::bmp2pyr::SharedLibrarySymbol(library, soname, #name));
// Defines `const TABLE& ACCESSOR()`: the functions LIST names, from the
// library SONAME loaded by the first call (a call that throws leaves the
// next to try again). Any thread.
#define B2P_DEFINE_LIBRARY_ACCESSOR(TABLE, ACCESSOR, SONAME, LIST) \
  const TABLE& ACCESSOR() {                                        \
    static const TABLE functions = [] {                            \
      const char* soname = SONAME;                                 \
      void* library = ::bmp2pyr::OpenSharedLibrary(soname);        \
      TABLE table;                                                 \
      LIST(B2P_RESOLVE_FUNCTION)                                   \
      return table;                                                \
    }();                                                           \
    return functions;                                              \
  }
