#pragma once

// The libjpeg error boundary of the tile encoder and decoder and of the JPEG
// row source (for their .cpp files only: it brings in jpeglib.h).
//
// libjpeg reports errors through error_exit, which must not return. We jump
// back to the frame that started the library call and throw from there, so
// no C++ exception ever crosses the library's C frames.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace bmp2pyr {

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg sees only this
  std::jmp_buf jump;   // set by the frame that calls into the library
  int code = 0;        // the library's message code
  char text[JMSG_LENGTH_MAX] = {};
};

// error_exit: keeps the message and its code, then longjmps to err.jump.
[[noreturn]] inline void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  err->code = err->pub.msg_code;
  err->pub.format_message(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

}  // namespace bmp2pyr
