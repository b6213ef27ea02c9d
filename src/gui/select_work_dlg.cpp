/*
 * The Quick Start window, which also owns the tray icon for the program's whole life. Its
 * constructor lays out three icon buttons and builds the tray menu, whose actions carry their
 * command numbers. It subscribes the window to session-state and download-complete messages and
 * starts a timer that asks the client to connect its session. Posted messages reach customEvent,
 * which updates the tray icon or shows a balloon, and menu commands go through OnCommand. The
 * Uploads and Downloads windows are created on demand and held in QPointer slots under
 * m_windowsLock; they are deleted when they finish or when this window is destroyed.
 */
#include "gui/select_work_dlg.h"

#include "app/client.h"
#include "downloads/download_manager.h"
#include "gui/about_dlg.h"
#include "gui/dialog_functions.h"
#include "gui/dialog_units.h"
#include "gui/icon_resources.h"
#include "gui/resource_ids.h"
#include "gui/session_link.h"
#include "gui/string_table.h"
#include "session/id/share_id.h"
#include "transfer/transfer_connect.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace qrv {
namespace {

// The balloon's limits on the platform it was made for.
constexpr qsizetype kBalloonTextMax = 255;
constexpr qsizetype kBalloonTitleMax = 63;

// With autoDefault and default both off, none of these buttons becomes the dialog's default
// button, so Enter does not press one.
QPushButton* MakeIconButton(QWidget* parent, int id, const QString& name, const QRect& geometry)
{
    auto* button = new QPushButton(parent);
    SetControlId(button, id);
    // Icon buttons show no text; the name still reaches tooltips and screen readers.
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(geometry);
    return button;
}

}  // namespace

SelectWorkDlg::SelectWorkDlg(Client& client, WorkWindows windows, QWidget* parent,
                             std::chrono::milliseconds connectInterval)
    : QDialog(parent), m_client(client), m_windows(std::move(windows))
{
    setWindowTitle(QStringLiteral("Quorvane Quick Start"));
    const DialogUnits du(this);
    setFixedSize(du.Size(290, 125));

    m_downloadButton = MakeIconButton(this, res::kCtlDownloadButton, QStringLiteral("Download"), du.Rect(7, 7, 34, 32));
    auto* downloadLabel = new QLabel(QStringLiteral("Start new download from link"), this);
    downloadLabel->setGeometry(du.Rect(48, 9, 235, 9));
    m_shareIdEdit = new QLineEdit(this);
    SetControlId(m_shareIdEdit, res::kCtlShareIdEdit);
    m_shareIdEdit->setGeometry(du.Rect(48, 21, 235, 14));
    downloadLabel->setBuddy(m_shareIdEdit);

    m_uploadButton = MakeIconButton(this, res::kCtlUploadButton, QStringLiteral("Upload"), du.Rect(7, 47, 34, 32));
    (new QLabel(QStringLiteral("Create new upload session"), this))->setGeometry(du.Rect(48, 59, 235, 9));

    m_cancelButton = MakeIconButton(this, res::kCtlCancelButton, QStringLiteral("Cancel"), du.Rect(7, 87, 34, 32));
    (new QLabel(QStringLiteral("Close wizard and continue current work"), this))
        ->setGeometry(du.Rect(48, 99, 235, 9));

    connect(m_downloadButton, &QPushButton::clicked, this, &SelectWorkDlg::OnDownload);
    connect(m_uploadButton, &QPushButton::clicked, this, &SelectWorkDlg::OnUpload);
    connect(m_cancelButton, &QPushButton::clicked, this, &SelectWorkDlg::reject);

    // The title bar's system menu is the window manager's; the window's own
    // context menu carries the About item instead.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SelectWorkDlg::OnWindowMenu);

    // Menu 139, popup "Tray".
    m_trayMenu = new QMenu(QStringLiteral("Tray"), this);
    auto addCommand = [this](int command, const QString& text) {
        // Each action's data holds its command number, which OnWindowMenu reads back to leave out
        // Quick wizard when it copies the actions.
        m_trayMenu->addAction(text, this, [this, command] { OnCommand(command); })->setData(command);
    };
    addCommand(res::kCmdQuickWizard, QStringLiteral("Quick wizard ..."));
    m_trayMenu->addSeparator();
    addCommand(res::kCmdUploads, QStringLiteral("Uploads ..."));
    addCommand(res::kCmdDownloads, QStringLiteral("Downloads ..."));
    m_trayMenu->addSeparator();
    addCommand(res::kCmdAbout, QStringLiteral("About ..."));
    m_trayMenu->addSeparator();
    addCommand(res::kCmdQuit, QStringLiteral("Quit"));

    m_appIcon = LoadIconSet(res::kIconApp);
    setWindowIcon(m_appIcon);

    SetButtonIcon(m_buttonIcons[0], m_uploadButton, res::kIconUpload);
    SetButtonIcon(m_buttonIcons[1], m_downloadButton, res::kIconDownload);
    SetButtonIcon(m_buttonIcons[2], m_cancelButton, res::kIconCancel);

    // The tray.
    m_trayIconOffline = LoadIconSet(res::kIconTrayOffline);
    m_trayIconConnecting = LoadIconSet(res::kIconTrayConnecting);
    m_trayIconConnected = LoadIconSet(res::kIconTrayConnected);
    // Both subscriptions use this window's handle and are undone with the same handle and message
    // in the destructor; without the service or the manager, no message of that kind arrives.
    if (auto session = m_client.GetSessionConnect())
        SubscribeSessionState(*session, Handle(), res::kMsgSessionState);
    if (auto downloads = m_client.GetDownloadManager())
        downloads->m_completeSubscribers.Subscribe({Handle(), res::kMsgDownloadComplete, 0, 0});
    // The icon starts offline, and m_trayIconId mirrors whichever icon is shown; UpdateTrayIcon
    // below switches to the session's state when one is known.
    m_tray = new QSystemTrayIcon(m_trayIconOffline, this);
    m_trayIconId = res::kIconTrayOffline;
    m_tray->setToolTip(LoadString(res::kStrAppName));
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            ShowThis();
    });
    // Without a tray there is no icon to show; the window stays reachable
    // through its task bar entry instead (HideToTray).
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
    UpdateTrayIcon();

    m_connectTimer.setInterval(connectInterval);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] { m_client.ConnectSessionIfSharing(); });
    m_connectTimer.start();
    // Called once directly, so the first connect does not wait a whole timer interval.
    m_client.ConnectSessionIfSharing();
}

SelectWorkDlg::~SelectWorkDlg()
{
    m_connectTimer.stop();
    if (m_tray)
        m_tray->hide();
    if (auto session = m_client.GetSessionConnect())
        UnsubscribeSessionState(*session, Handle(), res::kMsgSessionState);
    if (auto downloads = m_client.GetDownloadManager())
        downloads->m_completeSubscribers.Unsubscribe(Handle(), res::kMsgDownloadComplete);
    // Open work windows have no parent: they go with this window.
    std::lock_guard guard(m_windowsLock);
    // A cleared or already deleted slot yields null here, and deleting null does nothing.
    delete m_uploadsDlg.data();
    delete m_downloadsDlg.data();
}

QDialog* SelectWorkDlg::UploadsWindow()
{
    std::lock_guard guard(m_windowsLock);
    return m_uploadsDlg;
}

QDialog* SelectWorkDlg::DownloadsWindow()
{
    std::lock_guard guard(m_windowsLock);
    return m_downloadsDlg;
}

void SelectWorkDlg::customEvent(QEvent* event)
{
    // Only WindowMessageEvents are handled here; other custom events go to QDialog, and unknown
    // message numbers are ignored.
    if (event->type() != WindowMessageEvent::EventType())
        return QDialog::customEvent(event);
    switch (static_cast<WindowMessageEvent*>(event)->Message().message) {
        case res::kMsgSessionState:
            UpdateTrayIcon();
            break;
        case res::kMsgDownloadComplete:
            ShowCompletionBalloon();
            break;
        default:
            break;
    }
}

// Escape and the Cancel button reach reject, which only hides the window; the dialog finishes, and
// RunQuickStart's loop ends, only through done, which the Quit command calls.
void SelectWorkDlg::reject()
{
    HideToTray();
}

void SelectWorkDlg::HideToTray()
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        return;
    }
    // Hidden without a tray icon the program could not be reached again.
    showMinimized();
    if (!m_toldKeepsRunning) {
        m_toldKeepsRunning = true;
        StringMessageBox(this, res::kStrKeepsRunningNoTray, res::kStrAppName, kInformationOk);
    }
}

void SelectWorkDlg::ShowThis()
{
    // showNormal restores a window that HideToTray minimised, where show alone would leave it
    // minimised.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void SelectWorkDlg::OnCommand(int command)
{
    switch (command) {
        case res::kCmdQuit: {
            // The slots are copied first because finishing a work window runs its finished
            // handler, which clears the slot; the lock is released before this window's own done.
            std::unique_lock guard(m_windowsLock);
            const QPointer<QDialog> uploads = m_uploadsDlg;
            const QPointer<QDialog> downloads = m_downloadsDlg;
            if (uploads)
                uploads->done(QDialog::Accepted);
            if (downloads)
                downloads->done(QDialog::Accepted);
            guard.unlock();
            // done emits finished, which sets QrvApp's m_quickStartEnded and quits RunQuickStart's
            // loop.
            done(QDialog::Accepted);
            break;
        }
        case res::kCmdQuickWizard:
            ShowThis();
            break;
        case res::kCmdUploads:
            OpenWorkWindow(&SelectWorkDlg::m_uploadsDlg, m_windows.uploads);
            break;
        case res::kCmdDownloads:
            OpenWorkWindow(&SelectWorkDlg::m_downloadsDlg, m_windows.downloads);
            break;
        case res::kCmdAbout:
        case res::kCmdAboutSystemMenu: {
            CAboutDlg about(this);
            about.exec();
            break;
        }
        default:
            break;
    }
}

// Because slot is a pointer to member, one method serves both windows; an open window is only
// brought forward, and a missing factory or a null window opens nothing.
void SelectWorkDlg::OpenWorkWindow(QPointer<QDialog> SelectWorkDlg::*slot, const WorkWindowFactory& factory)
{
    std::lock_guard guard(m_windowsLock);
    if (QDialog* open = this->*slot) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    if (!factory)
        return;
    QDialog* window = factory(m_client, this);
    if (!window)
        return;
    // The work windows are top-level windows of their own (own task bar
    // entry); they run beside this window rather than in a nested modal
    // loop, so that both can be open and the tray keeps working.
    window->setParent(nullptr, window->windowFlags() | Qt::Window);
    window->setWindowModality(Qt::NonModal);
    this->*slot = window;
    // The slot is cleared only while it still holds this window, and deleteLater defers the
    // deletion until control is back in the event loop.
    connect(window, &QDialog::finished, this, [this, slot, window] {
        std::lock_guard guard(m_windowsLock);
        if (this->*slot == window)
            this->*slot = nullptr;
        window->deleteLater();
    });
    window->show();
    window->raise();
    window->activateWindow();
}

void SelectWorkDlg::OnWindowMenu(const QPoint& at)
{
    QMenu menu(this);
    menu.addAction(LoadString(res::kStrAboutMenu), this, [this] { OnCommand(res::kCmdAboutSystemMenu); });
    // The tray menu's actions are reused with their handlers, leaving out Quick wizard, because
    // this window is already shown.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // No tray menu on this desktop: its commands live here.
        menu.addSeparator();
        for (QAction* action : m_trayMenu->actions())
            if (action->data().toInt() != res::kCmdQuickWizard)
                menu.addAction(action);
    }
    menu.exec(mapToGlobal(at));
}

void SelectWorkDlg::OnDownload()
{
    ShareId id;
    // A bad link stays in the edit for correction, while a good one is cleared before the folder
    // is asked for, so even a cancelled browse empties it.
    if (!ParseShareId(m_shareIdEdit->text().toStdString(), id)) {
        StringMessageBox(this, res::kStrBadShareId, res::kStrAppName, kWarningOk);
        m_shareIdEdit->setFocus();
        return;
    }
    m_shareIdEdit->clear();
    QString folder;
    if (!BrowseForFolder(this, LoadString(res::kStrSelectDownloadFolder), folder))
        return;
    auto downloads = m_client.GetDownloadManager();
    // created is false when there is no manager or Create returns false; only a created download
    // is started at once, but the window hides after any completed browse.
    const bool created = downloads && downloads->Create(id, folder.toStdString());
    downloads.reset();
    // The user is waiting now: no need to wait for the transfer worker's next scan.
    if (auto transfer = m_client.GetTransferConnect(); created && transfer)
        transfer->StartLoadNow(id);
    HideToTray();
}

void SelectWorkDlg::OnUpload()
{
    if (!m_windows.createShare)
        return;
    // The share dialog runs modally and is deleted straight after; the window goes to the tray
    // only when the factory made a dialog.
    if (QDialog* dialog = m_windows.createShare(m_client, this)) {
        dialog->exec();
        delete dialog;
        HideToTray();
    }
}

void SelectWorkDlg::UpdateTrayIcon()
{
    auto session = m_client.GetSessionConnect();
    if (!session)
        return;
    // When no state is known the icon is left unchanged; connecting and connected have icons of
    // their own, and every other state shows offline.
    const std::optional<SocketState> state = CurrentSessionState(*session);
    if (!state)
        return;
    switch (*state) {
        case StateConnecting:
            m_trayIconId = res::kIconTrayConnecting;
            m_tray->setIcon(m_trayIconConnecting);
            break;
        case StateConnected:
            m_trayIconId = res::kIconTrayConnected;
            m_tray->setIcon(m_trayIconConnected);
            break;
        default:
            m_trayIconId = res::kIconTrayOffline;
            m_tray->setIcon(m_trayIconOffline);
            break;
    }
}

void SelectWorkDlg::ShowCompletionBalloon()
{
    auto downloads = m_client.GetDownloadManager();
    if (!downloads)
        return;
    // The title and text are cut to at most 63 and 255 characters before the balloon is shown for
    // 5000 ms.
    const QString id = QString::fromStdString(FormatShareId(downloads->GetLastCompleted()));
    m_lastBalloonTitle = LoadString(res::kStrMessageTitle).left(kBalloonTitleMax);
    m_lastBalloonText = FormatString(res::kStrShareDownloaded, id).left(kBalloonTextMax);
    m_tray->showMessage(m_lastBalloonTitle, m_lastBalloonText, QSystemTrayIcon::Information, 5000);
}

}  // namespace qrv
