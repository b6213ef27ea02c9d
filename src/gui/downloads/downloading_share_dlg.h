#pragma once
// DownloadingShareDlg: the "Downloading share" dialog (dialog 150), in which
// the user types or pastes a share identifier. It accepts only text that
// parses as an identifier with a correct check symbol and never contacts the
// server. Ends with Accepted and ShareIdentifier() set; closing it or Escape
// ends it with Rejected. UI thread only.

// moc (Qt 6.4) cannot parse the C++20 standard headers that ShareId needs.
#ifndef Q_MOC_RUN
#include "session/id/share_id.h"
#endif

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace qrv {

namespace res {
constexpr int kCtlDownloadingShareEdit = 1028;
}  // namespace res

class DownloadingShareDlg : public QDialog {
    Q_OBJECT

public:
    explicit DownloadingShareDlg(QWidget* parent = nullptr);

    // Valid only after the dialog ended with Accepted.
    const ShareId& ShareIdentifier() const { return m_shareId; }
    QLineEdit* Edit() const { return m_edit; }

    // Next or Enter: ends the dialog only for a valid identifier; otherwise
    // warns and keeps the text as typed.
    void accept() override;

private:
    QLineEdit* m_edit = nullptr;
    QPushButton* m_nextButton = nullptr;
    ShareId m_shareId{};
};

}  // namespace qrv
