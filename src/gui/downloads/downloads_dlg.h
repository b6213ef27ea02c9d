#pragma once
// DownloadsDlg: the resizable Downloads window (dialog 142). It lists every
// download with its identifier, progress and state image; for the download
// the user clicks it lists the files with their progress and shows the
// target folder. Its buttons create a download, pause, resume and remove the
// selected downloads, and close the window. Everything is read from the
// download manager; the manager's posted messages say when to look again:
// 1025 (list changed) rebuilds the lists at once, 1026 (progress) only marks
// progress as pending, and a 300 ms timer redraws pending progress, so a
// burst of received blocks costs at most one redraw per tick.
//
// Threads: UI thread only; the manager's notifications arrive as posted
// WindowMessageEvents. m_lock guards the two lists' contents, m_hasSelection
// and m_selectedId; when the manager is called under it, m_lock is the outer
// lock. m_progressPending is set and taken by atomic exchange.

#include "gui/layout_record.h"
#include "gui/resource_ids.h"
#include "gui/window_message_event.h"
// moc (Qt 6.4) cannot parse the C++20 standard headers that ShareId needs.
#ifndef Q_MOC_RUN
#include "session/id/share_id.h"
#endif

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qrv {

class Client;

namespace res {
constexpr int kCtlDownloadList = 1019;
constexpr int kCtlFileList = 1021;
constexpr int kCtlRemoveButton = 1022;
constexpr int kCtlCreateButton = 1023;
constexpr int kCtlCloseButton = 1024;
constexpr int kCtlPauseButton = 1025;
constexpr int kCtlResumeButton = 1026;
constexpr int kCtlFolderText = 1031;
constexpr int kCtlInfoGroup = 1039;
constexpr int kCtlFolderLabel = 1040;
// Window messages of the Downloads window.
constexpr std::uint32_t kMsgDownloadListChanged = kWmUser + 1;  // 1025
constexpr std::uint32_t kMsgDownloadProgress = kWmUser + 2;     // 1026
}  // namespace res

class DownloadsDlg : public QDialog {
    Q_OBJECT

public:
    // Positions of the state images in the window's image list.
    enum StateImage : int {
        kImageNew = 0,         // a new row before its first refresh
        kImageFailed = 1,      // complete with failed files; a failed file
        kImageNothingYet = 2,  // a file of non-zero size with nothing arrived
        kImageInProgress = 3,  // in progress
        kImageComplete = 4,    // complete without failures
        kImagePaused = 5,      // paused
        kImageProblem = 6,     // the last load ended with a problem
        kImageNone = 7,        // a download the manager no longer knows
    };
    static constexpr int kStateImageCount = 8;
    static constexpr int kRefreshTimerId = 1;
    static constexpr std::chrono::milliseconds kRefreshInterval{300};

    explicit DownloadsDlg(Client& client, QWidget* parent = nullptr);
    ~DownloadsDlg() override;

    WindowHandle Handle() const { return m_window.Handle(); }

    QTreeWidget* DownloadList() const { return m_downloadList; }
    QTreeWidget* FileList() const { return m_fileList; }
    QLabel* FolderText() const { return m_folderText; }
    // The image-list position shown by a row (-1: no image).
    static int RowImage(const QTreeWidgetItem* row);
    // The image-list position of a state image (-1 when its icon is missing).
    int StateImageIndex(StateImage image) const { return m_stateImages[image]; }
    // The row of a download in the downloads list, or null.
    QTreeWidgetItem* RowOf(const ShareId& id) const;
    // Timer ticks so far, and how many of them redrew progress.
    int TimerTicks() const { return m_timerTicks; }
    int ProgressRefreshes() const { return m_progressRefreshes; }

protected:
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnCreate();
    void OnPause();
    void OnResume();
    void OnRemove();
    void OnDownloadListClick();
    void OnTimer();

    void RebuildDownloadList();
    void ShowSelectedFiles();
    void RefreshDownloadRows();
    void RefreshFileRows();
    // Identifiers of the selected rows, top to bottom.
    std::vector<ShareId> SelectedIds();
    void ClearFileSelection();
    void SetRowImage(QTreeWidgetItem* row, int image);
    QString PercentText(double percent) const;

    Client& m_client;

    QPushButton* m_removeButton = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_resumeButton = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QTreeWidget* m_downloadList = nullptr;
    QTreeWidget* m_fileList = nullptr;
    std::recursive_mutex m_lock;
    std::array<QIcon, 5> m_buttonIcons;
    std::array<QIcon, 7> m_stateIcons;
    std::array<int, kStateImageCount> m_stateImages;
    QString m_loadedText;
    QString m_percentFormat;
    bool m_hasSelection = false;  // guarded by m_lock
    ShareId m_selectedId{};       // guarded by m_lock
    QTimer m_timer;
    std::atomic<std::uint32_t> m_progressPending{0};
    std::vector<QIcon> m_imageList;
    std::array<LayoutRecord, 10> m_layout;
    QIcon m_appIcon;
    QLabel* m_folderText = nullptr;
    bool m_subscribed = false;
    int m_timerTicks = 0;
    int m_progressRefreshes = 0;

    ScopedWindow m_window{MakeWindowPoster(this)};  // last: unregistered first
};

}  // namespace qrv
