#include "gui/about_dlg.h"

#include "gui/dialog_functions.h"
#include "gui/dialog_units.h"
#include "gui/icon_resources.h"
#include "gui/resource_ids.h"

#include <QLabel>
#include <QPushButton>

namespace qrv {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Quorvane"));
    setWindowIcon(LoadIconSet(res::kIconApp));
    const DialogUnits du(this);
    setFixedSize(du.Size(174, 81));

    auto* icon = new QLabel(this);
    icon->setPixmap(LoadIconResource(res::kIconApp, 32).pixmap(32, 32));
    // The position is in dialog units, but the size stays 32 pixels to match the fixed pixmap.
    icon->setGeometry(du.X(7), du.Y(7), 32, 32);

    // All text labels are 10 units tall. Each label is returned so that a caller can change it
    // further.
    auto label = [&](const QString& text, int x, int y, int w) {
        auto* l = new QLabel(text, this);
        l->setGeometry(du.Rect(x, y, w, 10));
        return l;
    };
    label(QStringLiteral("Quorvane, Version 1.1"), 40, 8, 128);
    label(QStringLiteral("\u00a9 2025 The Quorvane developers"), 40, 20, 130);
    label(QStringLiteral("E-mail:"), 40, 34, 26);
    label(QStringLiteral("Web:"), 40, 46, 26);
    // Only these two labels can be selected with the mouse, so their text can be copied.
    for (QLabel* address : {label(QStringLiteral("quorvane@example.org"), 68, 34, 102),
                            label(QStringLiteral("https://quorvane.example.org"), 68, 46, 102)})
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    // The number lets GetDlgItem find this button as res::kIdOk.
    SetControlId(ok, res::kIdOk);
    ok->setGeometry(du.Rect(117, 61, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace qrv
