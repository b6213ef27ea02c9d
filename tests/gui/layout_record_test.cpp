#include "gui/layout_record.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace qrv {
namespace {

// A 200x100 window with a control at (10,20)-(60,50). After the record is
// filled the test nudges the control to (12,22)-(62,52), so that an edge that
// is kept (0 or 3) is seen to stay where it currently is.
struct LayoutCase {
    std::uint32_t anchors;
    QSize parentSize;
    LayoutRect expected;
};

class ApplyLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ApplyLayoutTest, MovesEachEdgeByItsAnchor)
{
    const LayoutCase& c = GetParam();
    QWidget parent;
    parent.resize(200, 100);
    auto* control = new QWidget(&parent);
    control->setGeometry(10, 20, 50, 30);
    const LayoutRecord record = FillLayoutRecord(&parent, control, c.anchors);
    EXPECT_EQ(record.parentRect, (LayoutRect{0, 0, 200, 100}));
    EXPECT_EQ(record.controlRect, (LayoutRect{10, 20, 60, 50}));

    control->move(12, 22);
    parent.resize(c.parentSize);
    ApplyLayout(record);

    LayoutRect now;
    ASSERT_TRUE(CaptureLayout(record, now));
    EXPECT_EQ(now, c.expected) << "anchors 0x" << std::hex << c.anchors << " at " << c.parentSize.width() << "x"
                               << c.parentSize.height() << ": got " << std::dec << now.left << "," << now.top << ","
                               << now.right << "," << now.bottom;
}

const QSize kGrown(300, 160);   // +100, +60
const QSize kShrunk(150, 70);   // -50, -30
const LayoutRect kNudged{12, 22, 62, 52};

INSTANTIATE_TEST_SUITE_P(
    EveryAnchor, ApplyLayoutTest,
    ::testing::Values(
        // Inactive record: nothing moves.
        LayoutCase{0x00, kGrown, kNudged},
        // Left edge: 1 near, 2 far (with the right edge far too, to keep a width), 3 kept.
        LayoutCase{MakeAnchors(1, 0, 0, 0), kGrown, {10, 22, 62, 52}},
        LayoutCase{MakeAnchors(2, 2, 0, 0), kGrown, {110, 22, 160, 52}},
        LayoutCase{MakeAnchors(3, 0, 0, 0), kGrown, kNudged},
        // Right edge.
        LayoutCase{MakeAnchors(0, 1, 0, 0), kGrown, {12, 22, 60, 52}},
        LayoutCase{MakeAnchors(0, 2, 0, 0), kGrown, {12, 22, 160, 52}},
        LayoutCase{MakeAnchors(0, 3, 0, 0), kGrown, kNudged},
        // Top edge.
        LayoutCase{MakeAnchors(0, 0, 1, 0), kGrown, {12, 20, 62, 52}},
        LayoutCase{MakeAnchors(0, 0, 2, 2), kGrown, {12, 80, 62, 110}},
        LayoutCase{MakeAnchors(0, 0, 3, 0), kGrown, kNudged},
        // Bottom edge.
        LayoutCase{MakeAnchors(0, 0, 0, 1), kGrown, {12, 22, 62, 50}},
        LayoutCase{MakeAnchors(0, 0, 0, 2), kGrown, {12, 22, 62, 110}},
        LayoutCase{MakeAnchors(0, 0, 0, 3), kGrown, kNudged},
        // The windows' own combinations.
        LayoutCase{0x55, kGrown, {10, 20, 60, 50}},
        LayoutCase{0x88, kGrown, {12, 22, 160, 110}},
        LayoutCase{0x80, kGrown, {12, 22, 62, 110}},
        LayoutCase{0xA0, kGrown, {12, 80, 62, 110}},
        LayoutCase{0xA8, kGrown, {12, 80, 160, 110}},
        LayoutCase{0xAA, kGrown, {110, 80, 160, 110}},
        // Below the initial size: anchored controls move up and left by the
        // same amounts, even outside the window; no minimum size.
        LayoutCase{0xAA, kShrunk, {-40, -10, 10, 20}},
        LayoutCase{0xA0, kShrunk, {12, -10, 62, 20}},
        LayoutCase{0x88, QSize(180, 90), {12, 22, 40, 40}},
        LayoutCase{0x55, kShrunk, {10, 20, 60, 50}}));

TEST(ApplyLayout, DependsOnlyOnTheCurrentSize)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* control = new QWidget(&parent);
    control->setGeometry(10, 20, 50, 30);
    const LayoutRecord record = FillLayoutRecord(&parent, control, 0xA8);

    parent.resize(300, 160);
    ApplyLayout(record);
    const QRect first = control->geometry();
    for (QSize size : {QSize(120, 40), QSize(640, 480), QSize(201, 101)}) {
        parent.resize(size);
        ApplyLayout(record);
    }
    parent.resize(300, 160);
    ApplyLayout(record);
    EXPECT_EQ(control->geometry(), first);
    parent.resize(200, 100);
    ApplyLayout(record);
    EXPECT_EQ(control->geometry(), QRect(10, 20, 50, 30));
}

TEST(ApplyLayout, FollowsTheWindowWhenTheControlSitsInAnInnerWidget)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* group = new QWidget(&parent);
    group->setGeometry(5, 5, 150, 80);
    auto* control = new QWidget(group);
    control->setGeometry(10, 20, 50, 30);  // (15,25)-(65,55) in the window
    const LayoutRecord record = FillLayoutRecord(&parent, control, 0xAA);
    EXPECT_EQ(record.controlRect, (LayoutRect{15, 25, 65, 55}));

    parent.resize(220, 110);
    ApplyLayout(record);
    LayoutRect now;
    ASSERT_TRUE(CaptureLayout(record, now));
    EXPECT_EQ(now, (LayoutRect{35, 35, 85, 65}));
}

TEST(ApplyLayout, LeavesEmptiedAndOrphanedRecordsAlone)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* control = new QWidget(&parent);
    control->setGeometry(10, 20, 50, 30);
    LayoutRecord emptied = FillLayoutRecord(&parent, control, 0xAA);
    ClearLayoutRecord(emptied);
    parent.resize(400, 300);
    ApplyLayout(emptied);
    EXPECT_EQ(control->geometry(), QRect(10, 20, 50, 30));

    // A control that is gone, or one that is not inside the parent.
    LayoutRecord gone = FillLayoutRecord(&parent, control, 0xAA);
    delete control;
    ApplyLayout(gone);
    LayoutRect rect{1, 2, 3, 4};
    EXPECT_FALSE(CaptureLayout(gone, rect));
    EXPECT_EQ(rect, (LayoutRect{1, 2, 3, 4}));

    QWidget stranger;
    stranger.setGeometry(10, 10, 20, 20);
    const LayoutRecord foreign = FillLayoutRecord(&parent, &stranger, 0xAA);
    parent.resize(500, 500);
    ApplyLayout(foreign);
    EXPECT_EQ(stranger.geometry(), QRect(10, 10, 20, 20));
}

}  // namespace
}  // namespace qrv
