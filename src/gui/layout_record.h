#pragma once
// LayoutRecord: how one control of a resizable window follows its parent's
// size. A window keeps an array of records, fills them in its
// initialisation, applies every record after each resize and empties them
// when it is destroyed. UI thread only; no state outside the records.

#include <QPointer>
#include <QWidget>

#include <cstdint>

namespace qrv {

// A rectangle with exclusive right and bottom, in a window's client
// coordinates.
struct LayoutRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

// Two bits per edge: bits 0-1 left, 2-3 right, 4-5 top, 6-7 bottom. For each
// edge, 0 or 3 keeps the edge where it is, 1 keeps its distance to the
// parent's left (or top) side, 2 its distance to the right (or bottom) side.
enum Anchor : std::uint32_t { kAnchorKeep = 0, kAnchorNear = 1, kAnchorFar = 2, kAnchorKeepToo = 3 };

constexpr std::uint32_t MakeAnchors(std::uint32_t left, std::uint32_t right, std::uint32_t top, std::uint32_t bottom)
{
    return (left & 3) | (right & 3) << 2 | (top & 3) << 4 | (bottom & 3) << 6;
}

struct LayoutRecord {
    QPointer<QWidget> control;  // null when the record is empty
    QPointer<QWidget> parent;   // the window that contains the control
    std::uint32_t anchors = 0;  // 0: inactive
    LayoutRect parentRect;      // the parent's client rectangle when filled
    LayoutRect controlRect;     // the control's rectangle when filled
};

// The control's current rectangle in the parent's client coordinates.
// False, with `rect` untouched, when the control or parent is missing or the
// control is not inside the parent.
bool CaptureLayout(const LayoutRecord& record, LayoutRect& rect);

// Fills a record from the current sizes of `parent` and `control`.
LayoutRecord FillLayoutRecord(QWidget* parent, QWidget* control, std::uint32_t anchors);

// Empties a record so that later resizes move nothing.
void ClearLayoutRecord(LayoutRecord& record);

// Moves and sizes the control for the parent's current size. The result
// depends only on the parent's current size and the sizes remembered in the
// record, never on earlier resizes; no minimum size is enforced.
void ApplyLayout(const LayoutRecord& record);

}  // namespace qrv
