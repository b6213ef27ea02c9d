#pragma once
// CAboutDlg: the About box (dialog 100). UI thread only; no state.

#include <QDialog>

namespace qrv {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace qrv
