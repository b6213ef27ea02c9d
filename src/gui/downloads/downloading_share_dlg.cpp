/*
 * Builds the share-entry dialog: a label, a line edit and a default Next button wired to the
 * overridden accept(). accept() parses the edit's text into m_shareId and calls QDialog::accept
 * only on success. So ShareIdentifier is meaningful only after the dialog ends with Accepted,
 * while a failed parse keeps the dialog open with the text as typed.
 */
#include "gui/downloads/downloading_share_dlg.h"

#include "gui/dialog_functions.h"
#include "gui/dialog_units.h"
#include "gui/icon_resources.h"
#include "gui/resource_ids.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qrv {

DownloadingShareDlg::DownloadingShareDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DownloadingShareDlg"));
    setWindowTitle(QStringLiteral("Downloading share"));
    setWindowIcon(LoadIconSet(res::kIconApp));
    const DialogUnits du(this);
    setFixedSize(du.Size(287, 34));

    auto* label = new QLabel(QStringLiteral("Enter share for downloading:"), this);
    label->setGeometry(du.Rect(5, 5, 221, 9));
    m_edit = new QLineEdit(this);
    SetControlId(m_edit, res::kCtlDownloadingShareEdit);
    m_edit->setGeometry(du.Rect(5, 15, 221, 14));
    label->setBuddy(m_edit);

    m_nextButton = new QPushButton(QStringLiteral("Next"), this);
    // The Next button is named as the dialog's OK control.
    SetControlId(m_nextButton, res::kIdOk);
    m_nextButton->setGeometry(du.Rect(232, 15, 50, 14));
    // Enter in the edit presses Next, so it also goes through accept().
    m_nextButton->setDefault(true);
    connect(m_nextButton, &QPushButton::clicked, this, &DownloadingShareDlg::accept);

    m_edit->clear();
    // The dialog opens with an empty edit that has the focus, ready for typing or pasting.
    m_edit->setFocus();
}

void DownloadingShareDlg::accept()
{
    if (!ParseShareId(m_edit->text().toStdString(), m_shareId)) {
        StringMessageBox(this, res::kStrBadShareId, res::kStrAppName, kWarningOk);
        // Focus returns to the edit so that the text can be corrected at once.
        m_edit->setFocus();
        return;
    }
    QDialog::accept();
}

}  // namespace qrv
