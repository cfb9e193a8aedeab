#pragma once

#include <microhttpd.h>

#include "platform/shared_library.h"

namespace bmp2pyr {

// The libmicrohttpd functions pyrtool serve calls, from the library loaded
// when a server first starts: linked, it and GnuTLS with its seven
// libraries would be loaded by every run of pyrtool, though only serve
// uses them.
// clang-format off
#define B2P_MICROHTTPD_FUNCTIONS(X)                        \
  X(MHD_add_response_header)                               \
  X(MHD_create_response_from_buffer)                       \
  X(MHD_create_response_from_buffer_with_free_callback)    \
  X(MHD_create_response_from_fd_at_offset64)               \
  X(MHD_destroy_response)                                  \
  X(MHD_get_daemon_info)                                   \
  X(MHD_lookup_connection_value)                           \
  X(MHD_queue_response)                                    \
  X(MHD_start_daemon)                                      \
  X(MHD_stop_daemon)
// clang-format on

struct MicrohttpdLibrary {
  B2P_MICROHTTPD_FUNCTIONS(B2P_FUNCTION_MEMBER)
};

// The functions, the library loaded by the first call. Throws Error when it
// cannot be loaded (a later call tries again). Any thread.
const MicrohttpdLibrary& Microhttpd();

}  // namespace bmp2pyr
