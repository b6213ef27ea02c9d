#pragma once
// Icon resources by number: the program's own SVG pictures, rendered at the
// size a window asks for. UI thread only (they make pixmaps).

#include <QIcon>
#include <QString>

namespace qrv {

// Resource path of icon `id` (whether or not it exists).
QString IconResourcePath(int id);
bool HasIconResource(int id);
// Icon `id` rendered once at exactly size x size pixels; a null icon when
// the resource does not exist or the size is not positive.
QIcon LoadIconResource(int id, int size);
// Icon `id` at the standard sizes 16, 24, 32 and 48 (window and tray icons).
QIcon LoadIconSet(int id);

}  // namespace qrv
