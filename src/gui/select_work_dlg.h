#pragma once
// SelectWorkDlg: the Quick Start window (dialog 102), the program's main
// window for its whole life. It starts a download from a share identifier or
// a new share, owns the tray icon with its menu (Uploads, Downloads, About,
// Quit), shows the session connection's state in the tray icon and announces
// completed downloads in a balloon. Cancel only hides it (or, on a desktop
// without a tray, minimises it); Quit ends it, and with it the program.
//
// Threads: UI thread only. The session service and the download manager
// reach it through posted messages 1026 and 1027 (WindowMessageEvent).
// m_windowsLock guards m_uploadsDlg and m_downloadsDlg.

#include "gui/window_message_event.h"
#include "gui/work_windows.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>
#include <mutex>

class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace qrv {

class Client;

class SelectWorkDlg : public QDialog {
    Q_OBJECT

public:
    // connectInterval: how often ConnectSessionIfSharing runs.
    SelectWorkDlg(Client& client, WorkWindows windows, QWidget* parent = nullptr,
                  std::chrono::milliseconds connectInterval = std::chrono::seconds(60));
    ~SelectWorkDlg() override;

    WindowHandle Handle() const { return m_window.Handle(); }

    // The commands of the tray menu (res::kCmd...).
    void OnCommand(int command);
    // Hides the window, or minimises it when the desktop has no tray.
    void HideToTray();

    // What the tray shows: the number of the current icon and the last balloon.
    int TrayIconId() const { return m_trayIconId; }
    QString LastBalloonTitle() const { return m_lastBalloonTitle; }
    QString LastBalloonText() const { return m_lastBalloonText; }
    QMenu* TrayMenu() const { return m_trayMenu; }
    QDialog* UploadsWindow();
    QDialog* DownloadsWindow();

    // Escape, the close box and Cancel hide the window; it is not closed.
    void reject() override;

protected:
    void customEvent(QEvent* event) override;

private:
    void OnDownload();
    void OnUpload();
    void UpdateTrayIcon();
    void ShowCompletionBalloon();
    void ShowThis();
    void OpenWorkWindow(QPointer<QDialog> SelectWorkDlg::*slot, const WorkWindowFactory& factory);
    void OnWindowMenu(const QPoint& at);

    Client& m_client;
    WorkWindows m_windows;

    QIcon m_appIcon;
    QPointer<QDialog> m_uploadsDlg;
    QPointer<QDialog> m_downloadsDlg;
    std::recursive_mutex m_windowsLock;
    QMenu* m_trayMenu = nullptr;
    QPushButton* m_uploadButton = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLineEdit* m_shareIdEdit = nullptr;
    QIcon m_trayIconOffline;
    QIcon m_trayIconConnecting;
    QIcon m_trayIconConnected;
    std::array<QIcon, 3> m_buttonIcons;

    QSystemTrayIcon* m_tray = nullptr;
    int m_trayIconId = 0;
    QString m_lastBalloonTitle;
    QString m_lastBalloonText;
    QTimer m_connectTimer;
    bool m_toldKeepsRunning = false;

    ScopedWindow m_window{MakeWindowPoster(this)};  // last: unregistered first
};

}  // namespace qrv
