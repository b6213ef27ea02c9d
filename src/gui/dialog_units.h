#pragma once
// Dialog units to pixels: sizes and places of the windows are given in
// dialog units of the dialog's font, a quarter of its average character
// width horizontally and an eighth of its height vertically. UI thread only.

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

namespace qrv {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    explicit DialogUnits(const QWidget* dialog);

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }
    int X(int units) const;
    int Y(int units) const;
    QSize Size(int width, int height) const { return {X(width), Y(height)}; }
    QRect Rect(int x, int y, int width, int height) const { return {X(x), Y(y), X(width), Y(height)}; }

private:
    int m_baseX;
    int m_baseY;
};

}  // namespace qrv
