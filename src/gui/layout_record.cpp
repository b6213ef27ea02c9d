/*
 * Keeps the controls of a resizable window anchored. FillLayoutRecord remembers the parent's
 * client size and the control's rectangle in parent coordinates. ApplyLayout later recomputes each
 * edge from those remembered values and the parent's current size, so earlier resizes never
 * accumulate. Edge decides, from its two anchor bits, whether an edge follows the near side,
 * follows the far side or stays where it is now.
 */
#include "gui/layout_record.h"

namespace qrv {
namespace {

LayoutRect ClientRect(const QWidget* widget)
{
    return {0, 0, widget->width(), widget->height()};
}

// Example: a right edge at 290 in a parent that was 300 wide, anchored far, lands at 400 + (290 -
// 300) = 390 when the parent is 400 wide.
int Edge(std::uint32_t anchor, int nowNear, int nowFar, int initial, int parentNear, int parentFar, int current)
{
    switch (anchor) {
        case kAnchorNear:
            return nowNear + (initial - parentNear);
        case kAnchorFar:
            return nowFar + (initial - parentFar);
        default:
            return current;
    }
}

}  // namespace

bool CaptureLayout(const LayoutRecord& record, LayoutRect& rect)
{
    QWidget* control = record.control;
    QWidget* parent = record.parent;
    if (!control || !parent || !parent->isAncestorOf(control))
        return false;
    // mapTo walks through any intermediate widgets, so the rectangle is in the parent's
    // coordinates even for nested controls.
    const QPoint origin = control->mapTo(parent, QPoint(0, 0));
    rect = {origin.x(), origin.y(), origin.x() + control->width(), origin.y() + control->height()};
    return true;
}

LayoutRecord FillLayoutRecord(QWidget* parent, QWidget* control, std::uint32_t anchors)
{
    LayoutRecord record;
    record.control = control;
    record.parent = parent;
    record.anchors = anchors;
    if (parent)
        record.parentRect = ClientRect(parent);
    CaptureLayout(record, record.controlRect);
    return record;
}

void ClearLayoutRecord(LayoutRecord& record)
{
    record.control = nullptr;
    record.parent = nullptr;
    record.anchors = 0;
}

void ApplyLayout(const LayoutRecord& record)
{
    if (record.anchors == 0)
        return;
    LayoutRect current;
    if (!CaptureLayout(record, current))
        return;
    const LayoutRect now = ClientRect(record.parent);
    const LayoutRect& was = record.parentRect;
    const LayoutRect& initial = record.controlRect;
    const std::uint32_t a = record.anchors;

    const int left = Edge(a & 3, now.left, now.right, initial.left, was.left, was.right, current.left);
    const int right = Edge(a >> 2 & 3, now.left, now.right, initial.right, was.left, was.right, current.right);
    const int top = Edge(a >> 4 & 3, now.top, now.bottom, initial.top, was.top, was.bottom, current.top);
    const int bottom = Edge(a >> 6 & 3, now.top, now.bottom, initial.bottom, was.top, was.bottom, current.bottom);

    // The control may sit inside an intermediate widget of the parent.
    QWidget* control = record.control;
    // setGeometry wants coordinates of the control's own parent widget, so the parent-space edges
    // are shifted back by that widget's offset, and a size whose edges crossed is clamped to zero.
    const QPoint offset = control->parentWidget() == record.parent
                              ? QPoint(0, 0)
                              : control->parentWidget()->mapTo(record.parent, QPoint(0, 0));
    control->setGeometry(left - offset.x(), top - offset.y(), std::max(0, right - left), std::max(0, bottom - top));
}

}  // namespace qrv
