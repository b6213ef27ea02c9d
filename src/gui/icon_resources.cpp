/*
 * Turns numbered SVG resources under the :/qrv/icons prefix into QIcons. A path is built from the
 * number and checked for existence, then parsed by a QSvgRenderer and painted onto transparent
 * square images. LoadIconResource makes one pixmap of the size asked for, and LoadIconSet makes
 * four.
 */
#include "gui/icon_resources.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace qrv {

QString IconResourcePath(int id)
{
    return QStringLiteral(":/qrv/icons/%1.svg").arg(id);
}

bool HasIconResource(int id)
{
    return QFile::exists(IconResourcePath(id));
}

namespace {

QPixmap RenderIcon(QSvgRenderer& renderer, int size)
{
    // The image starts transparent because a QImage's pixels are not initialised, and the SVG may
    // leave its corners unpainted.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return QPixmap::fromImage(image);
}

}  // namespace

QIcon LoadIconResource(int id, int size)
{
    if (size <= 0 || !HasIconResource(id))
        return {};
    QSvgRenderer renderer(IconResourcePath(id));
    if (!renderer.isValid())
        return {};
    return QIcon(RenderIcon(renderer, size));
}

QIcon LoadIconSet(int id)
{
    if (!HasIconResource(id))
        return {};
    QSvgRenderer renderer(IconResourcePath(id));
    if (!renderer.isValid())
        return {};
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addPixmap(RenderIcon(renderer, size));
    return icon;
}

}  // namespace qrv
