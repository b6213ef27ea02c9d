#pragma once
// Small functions that several windows share: control numbers, icons fitted
// to icon buttons, the folder browser, message boxes with texts from the
// string table, and sizing a dialog to a hidden marker control. None keeps
// state of its own. UI thread only.

#include <QIcon>
#include <QMessageBox>
#include <QString>

class QAbstractButton;
class QWidget;

namespace qrv {

// Controls are found by their number, as the windows name them.
QString ControlName(int id);
void SetControlId(QWidget* control, int id);
QWidget* GetDlgItem(const QWidget* dialog, int id);

// The icon size that fits a button whose smaller side less 6 pixels is
// `available`: the largest of 16, 24, 32 and 48 that is not greater, or
// `available` itself when even 16 is greater; 0 when no icon fits.
int FitButtonIconSize(int available);

// Loads icon `iconId` at the largest standard size that fits the button and
// sets it as the button's image; `icon` receives it (null when none fits or
// the resource does not exist).
void SetButtonIcon(QIcon& icon, QAbstractButton* button, int iconId);

// The object name of the folder browser while it is open.
inline constexpr char kFolderBrowserName[] = "BrowseForFolder";

// Lets the user pick a folder. True with `path` set to the chosen file-system
// folder; false when cancelled or when the choice is no existing folder.
bool BrowseForFolder(QWidget* owner, const QString& title, QString& path);

struct MessageStyle {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};
inline const MessageStyle kWarningOk{QMessageBox::Warning, QMessageBox::Ok};
inline const MessageStyle kErrorOk{QMessageBox::Critical, QMessageBox::Ok};
inline const MessageStyle kInformationOk{QMessageBox::Information, QMessageBox::Ok};

// A modal message box with text and caption from the string table (empty
// when the table has no such string); returns the button pressed. No owner
// means an application-modal box of its own.
QMessageBox::StandardButton StringMessageBox(QWidget* owner, int textId, int captionId, MessageStyle style);
QMessageBox::StandardButton TextMessageBox(QWidget* owner, const QString& text, int captionId, MessageStyle style);

// Resizes `dialog` so that its client area ends where the marker control
// `markerId` begins (to its left and above it). Nothing happens when the
// marker does not exist.
void FitDialogToMarker(QWidget* dialog, int markerId);

}  // namespace qrv
