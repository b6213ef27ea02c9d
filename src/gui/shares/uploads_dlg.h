#pragma once
// UploadsDlg: the resizable Uploads window (dialog 146). It lists the shares
// this computer offers, the files and folders of the share the user clicks
// (with an image telling whether the file was found when the share was
// registered) and the local path of the file the user clicks. Create runs
// CreateShareDlg; Remove forgets the selected shares locally (the share
// manager rewrites its store; the server is not told). The lists are read
// from the share manager only on opening, on clicks, after Create and after
// Remove.
//
// Threads: UI thread only. The share manager may be used meanwhile by the
// transfer thread; each of its calls takes its own lock, inside m_lock.
// m_lock guards m_hasSelection and m_selectedId and the share rows' data.

#include "gui/layout_record.h"
// moc parses headers as C++17 and fails on the C++20 library headers that
// the identifier type needs; it has nothing to generate from them anyway.
#ifndef Q_MOC_RUN
#include "session/id/share_id.h"
#endif

#include <QDialog>
#include <QIcon>
#include <array>
#include <mutex>

class QLabel;
class QListWidget;
class QPushButton;

namespace qrv {

class Client;

class UploadsDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kCtlFileList = 1021;
    static constexpr int kCtlRemove = 1022;
    static constexpr int kCtlCreate = 1023;
    static constexpr int kCtlClose = 1024;
    static constexpr int kCtlShareList = 1027;
    static constexpr int kCtlPathText = 1032;
    static constexpr int kCtlPathLabel = 1041;

    explicit UploadsDlg(Client& client, QWidget* parent = nullptr);
    ~UploadsDlg() override;

    void FillShares();
    void FillFiles();
    void ShowFilePath();
    void RemoveSelectedShares();

    QListWidget* ShareList() const { return m_shareList; }
    QListWidget* FileList() const { return m_fileList; }
    QLabel* PathText() const { return m_pathText; }
    // The item images: found and missing (null when their icon is missing).
    const QIcon& FoundIcon() const { return m_itemIcons[0]; }
    const QIcon& MissingIcon() const { return m_itemIcons[1]; }

    // Escape and the close box end the window like Close, with the OK result.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnCreate();
    void OnRemove();

    Client& m_client;
    QListWidget* m_shareList = nullptr;
    QListWidget* m_fileList = nullptr;
    QLabel* m_pathText = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    std::array<QIcon, 3> m_buttonIcons;
    std::array<QIcon, 2> m_itemIcons;  // 156 found, 153 missing; 16x16
    QIcon m_appIcon;
    std::array<LayoutRecord, 7> m_layout;

    std::recursive_mutex m_lock;
    bool m_hasSelection = false;  // guarded by m_lock
    ShareId m_selectedId{};       // guarded by m_lock
};

}  // namespace qrv
