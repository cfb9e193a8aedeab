#pragma once

#include <QIcon>

namespace bmp2pyr::app {

// The pictures of the three speed buttons, drawn here (16 x 16) so that they
// show their subject under any style or icon theme. Qt derives the greyed
// disabled look from them.
QIcon OpenFolderIcon();
QIcon DisketteIcon();
QIcon ConvertIcon();  // a green triangle pointing right
// The folder list's pictures: the open path and the closed subfolders.
QIcon ClosedFolderIcon();

}  // namespace bmp2pyr::app
