/*
 * Small helpers shared by the windows. Controls are found through object names built from their
 * numbers. Icons are fitted to a button's size, and folders are picked with a Qt file dialog.
 * Message boxes take their text from the string table, and a dialog can be resized to a marker
 * control's position.
 */
#include "gui/dialog_functions.h"

#include "gui/icon_resources.h"
#include "gui/string_table.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

#include <algorithm>

namespace qrv {

QString ControlName(int id)
{
    // Lookup is findChild by this name, so two controls with the same number in one dialog would
    // make GetDlgItem return one of them.
    return QStringLiteral("qrv_control_%1").arg(id);
}

void SetControlId(QWidget* control, int id)
{
    control->setObjectName(ControlName(id));
}

QWidget* GetDlgItem(const QWidget* dialog, int id)
{
    return dialog ? dialog->findChild<QWidget*>(ControlName(id)) : nullptr;
}

int FitButtonIconSize(int available)
{
    if (available < 0)
        return 0;
    int size = available;
    // The list is ascending, so the last standard size that fits wins: 30 gives 24, 10 gives 10
    // (below 16), and -3 gives 0.
    for (int standard : {16, 24, 32, 48})
        if (standard <= available)
            size = standard;
    return size;
}

void SetButtonIcon(QIcon& icon, QAbstractButton* button, int iconId)
{
    // Reset first, so that `icon` is null on every early return.
    icon = QIcon();
    if (!button)
        return;
    // Keeps 6 pixels of margin: a 20 by 40 button gives min(14, 34) = 14, so the icon is 14
    // pixels.
    const int available = std::min(button->width() - 6, button->height() - 6);
    const int size = FitButtonIconSize(available);
    // A size of 0 loads nothing: such a button shows no icon.
    QIcon loaded = LoadIconResource(iconId, size);
    if (loaded.isNull())
        return;
    icon = loaded;
    button->setIconSize(QSize(size, size));
    button->setIcon(icon);
}

bool BrowseForFolder(QWidget* owner, const QString& title, QString& path)
{
    QFileDialog dialog(owner, title, QDir::homePath());
    dialog.setObjectName(QLatin1String(kFolderBrowserName));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A cancelled dialog leaves `path` unchanged.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    const QFileInfo info(chosen.front());
    // Rejects a typed name that does not lead to an existing folder.
    if (!info.isDir())
        return false;
    path = info.absoluteFilePath();
    return true;
}

QMessageBox::StandardButton StringMessageBox(QWidget* owner, int textId, int captionId, MessageStyle style)
{
    return TextMessageBox(owner, LoadString(textId), captionId, style);
}

QMessageBox::StandardButton TextMessageBox(QWidget* owner, const QString& text, int captionId, MessageStyle style)
{
    QMessageBox box(style.icon, LoadString(captionId), text, style.buttons, owner);
    // For a box built from standard buttons, exec returns the pressed button's StandardButton
    // value.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void FitDialogToMarker(QWidget* dialog, int markerId)
{
    QWidget* marker = GetDlgItem(dialog, markerId);
    if (!marker)
        return;
    // The marker's top-left corner, in dialog coordinates, becomes the new width and height.
    // Negative coordinates are clamped to 0.
    const QPoint point = marker->mapTo(dialog, QPoint(0, 0));
    const QSize size(std::max(0, point.x()), std::max(0, point.y()));
    // A fixed-size dialog stays fixed, at its new size.
    if (dialog->minimumSize() == dialog->maximumSize())
        dialog->setFixedSize(size);
    else
        dialog->resize(size);
}

}  // namespace qrv
