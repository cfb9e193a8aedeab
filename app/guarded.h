#pragma once

#include <QString>
#include <exception>
#include <new>

#include "app/Unit1.h"

namespace bmp2pyr::app {

// Runs an event handler's body; an error ends it and goes to the main
// window's error box. Returns true when the body ran to its end.
template <typename Body>
bool Guarded(TForm1& form, Body body) {
  try {
    body();
    return true;
  } catch (const std::bad_alloc&) {
    form.ShowError(QStringLiteral("Out of memory"));
  } catch (const std::exception& e) {
    form.ShowError(QString::fromStdString(e.what()));
  }
  return false;
}

}  // namespace bmp2pyr::app
