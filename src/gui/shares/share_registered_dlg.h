#pragma once
// ShareRegisteredDlg: the notice "Information" (dialog 157) that shows the
// identifier of a newly registered share in a read-only box for copying.
// It opens in a short form and unfolds its help text once on "More help".
//
// Threads: UI thread only; no lock (it reads and writes nothing outside itself).

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class QLabel;

namespace qrv {

class ShareRegisteredDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kCtlShareText = 1034;
    static constexpr int kCtlMoreHelp = 1036;
    static constexpr int kCtlMinMarker = 1037;
    static constexpr int kCtlMaxMarker = 1038;

    explicit ShareRegisteredDlg(QWidget* parent = nullptr);

    // Set by the creator before the notice runs.
    QString m_shareText;

    QLineEdit* ShareTextEdit() const { return m_shareEdit; }
    QPushButton* MoreHelpButton() const { return m_moreHelp; }
    QLabel* HelpText() const { return m_helpText; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void OnMoreHelp();

    QLineEdit* m_shareEdit = nullptr;
    QPushButton* m_moreHelp = nullptr;
    QLabel* m_helpText = nullptr;
    bool m_initialised = false;
};

}  // namespace qrv
