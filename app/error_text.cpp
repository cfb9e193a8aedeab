/*
 * Completes a message with a full stop where its last character needs one.
 */
#include "app/error_text.h"

namespace bmp2pyr::app {

QString ErrorBoxText(const QString& message) {
  // The emptiness test comes first because back() requires a character.
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

}  // namespace bmp2pyr::app
