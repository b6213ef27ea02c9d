#pragma once
// CreateShareDlg: the dialog "Create share in two steps" (dialog 135). Step 1
// forms the list of files and folders to offer (Add, AddDir, Remove, files
// dropped on the window, Paste of the clipboard's file list, the "ShareList"
// menu with Ctrl+V and Delete); the list logic is ShareListBuilder's, this
// dialog only mirrors it in its rows. Step 2 registers the list with the
// server: the answer stores the share in the share manager, shows
// ShareRegisteredDlg and closes the dialog.
//
// Threads: UI thread only. The session thread posts the answer (1025) and
// the deferred-call worker posts the time limit (1026); both arrive as
// WindowMessageEvent and touch nothing of the dialog on their own threads.
// m_lock (recursive: message boxes shown under it run nested event loops that
// may re-enter the handlers) guards m_pending; when a share manager is called
// under it, m_lock is the outer lock.

#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>

#include "gui/window_message_event.h"
#include "net/deferred_call.h"
#include "shares/share_list_builder.h"

class QAction;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;

namespace qrv {

class Client;

class CreateShareDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kCtlList = 1013;
    static constexpr int kCtlAdd = 1014;
    static constexpr int kCtlRemove = 1015;
    static constexpr int kCtlRegister = 1016;
    static constexpr int kCtlProgress = 1017;
    static constexpr int kCtlClose = 1024;
    static constexpr int kCtlAddDir = 1030;
    static constexpr int kProgressLimit = 60;

    // registrationLimit: how long a registration waits for the server's
    // answer (shorter only in tests).
    explicit CreateShareDlg(Client& client, QWidget* parent = nullptr,
                            std::chrono::milliseconds registrationLimit = std::chrono::seconds(60));
    ~CreateShareDlg() override;

    WindowHandle Handle() const { return m_window.Handle(); }

    // Adds a file, or a folder with everything inside it; rows for the
    // accepted entries go to the top of the list.
    void AddPath(const QString& path);

    // Commands (buttons, menu, accelerators).
    void OnAdd();
    void OnAddDir();
    void OnRemove();
    void OnPaste();
    void OnRegister();

    const ShareListBuilder& Entries() const { return m_builder; }
    QListWidget* List() const { return m_list; }
    QProgressBar* Progress() const { return m_progress; }
    QMenu* ShareListMenu() const { return m_shareListMenu; }
    bool IsPending();

    // Ending the dialog (Close, Escape, the close box, success) cancels a
    // pending registration: its time limit never runs and a late answer
    // finds nothing to do, as when the window is destroyed.
    void done(int result) override;

protected:
    void customEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void AddRows(const std::vector<std::int32_t>& entries);
    void OnRegistrationAnswer(std::uintptr_t wParam);
    void OnTimeLimit();
    void OnTimer();
    void OnListMenu(const QPoint& at);

    Client& m_client;
    const std::chrono::milliseconds m_registrationLimit;
    ShareListBuilder m_builder;

    QListWidget* m_list = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_addDirButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_registerButton = nullptr;
    std::array<QIcon, 4> m_buttonIcons;
    QMenu* m_shareListMenu = nullptr;   // popup "ShareList" of menu 139
    QAction* m_pasteAction = nullptr;   // 32776, Ctrl+V (accelerators 164)
    QAction* m_deleteAction = nullptr;  // 32777, Delete
    QTimer m_timer;                     // one-second progress tick

    std::recursive_mutex m_lock;
    std::unique_ptr<DefferedCall::CommandManager> m_pending;  // guarded by m_lock; empty when idle

    ScopedWindow m_window{MakeWindowPoster(this)};  // last: unregistered first
};

}  // namespace qrv
