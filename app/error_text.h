#pragma once

#include <QString>

namespace bmp2pyr::app {

// The text of the application's error box for an error message: a full stop
// is appended when the last character's code is above the full stop's
// (0x2E), so "Range check error" gets one and "file." or "done!" do not.
// Compared as the last UTF-16 unit: every non-ASCII character is above 0x2E
// in any encoding, so this gives the same answer as comparing the last byte
// of the UTF-8 or code page 1251 text.
QString ErrorBoxText(const QString& message);

}  // namespace bmp2pyr::app
