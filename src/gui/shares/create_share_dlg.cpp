/*
 * Builds the two-step share dialog and drives both steps. Step 1 passes each added or removed path
 * to m_builder and mirrors its entries as list rows, each carrying its entry number in
 * Qt::UserRole. Step 2 sends a registration request, then creates m_pending, which schedules a
 * Timeout message for this window after m_registrationLimit; the one-second timer moves the bar
 * only while m_pending exists. The reply and the time limit both arrive through customEvent, and
 * whichever handler finds m_pending set clears it, so the other then does nothing; done and the
 * destructor clear it as well.
 */
#include "gui/shares/create_share_dlg.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <set>

#include "app/client.h"
#include "gui/dialog_functions.h"
#include "gui/dialog_units.h"
#include "gui/resource_ids.h"
#include "gui/shares/share_registered_dlg.h"
#include "gui/string_table.h"
#include "session/id/share_id.h"
#include "session/session_connect.h"
#include "session/session_exception.h"
#include "shares/share_manager.h"

namespace qrv {
namespace {

QPushButton* MakeIconButton(QWidget* parent, int id, const QString& name, const QRect& geometry)
{
    auto* button = new QPushButton(parent);
    SetControlId(button, id);
    // Icon buttons show no text; the name still reaches tooltips and screen readers.
    button->setToolTip(name);
    button->setAccessibleName(name);
    // Without autoDefault a focused button does not take Enter itself, so Enter reaches the
    // dialog's keyPressEvent, which swallows it.
    button->setAutoDefault(false);
    button->setGeometry(geometry);
    return button;
}

// The local files of a file-drop list (text/uri-list), in their order.
QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    // A null pointer or data without URLs gives an empty list; non-local URLs are skipped, so a
    // drop of one web link and one file yields one path.
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile());
    return files;
}

}  // namespace

CreateShareDlg::CreateShareDlg(Client& client, QWidget* parent, std::chrono::milliseconds registrationLimit)
    : QDialog(parent), m_client(client), m_registrationLimit(registrationLimit)
{
    setWindowTitle(QStringLiteral("Create share in two steps"));
    const DialogUnits du(this);
    setFixedSize(du.Size(290, 186));
    setAcceptDrops(true);

    (new QLabel(QStringLiteral("1. Form the list of files for sharing"), this))->setGeometry(du.Rect(5, 5, 248, 8));
    m_list = new QListWidget(this);
    SetControlId(m_list, kCtlList);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setGeometry(du.Rect(5, 15, 248, 140));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);

    m_addButton = MakeIconButton(this, kCtlAdd, QStringLiteral("Add"), du.Rect(258, 15, 27, 25));
    m_addDirButton = MakeIconButton(this, kCtlAddDir, QStringLiteral("AddDir"), du.Rect(258, 45, 27, 25));
    m_removeButton = MakeIconButton(this, kCtlRemove, QStringLiteral("Remove"), du.Rect(258, 77, 27, 25));
    m_closeButton = MakeIconButton(this, kCtlClose, QStringLiteral("Close"), du.Rect(258, 130, 27, 25));

    (new QLabel(QStringLiteral("2. Register share for uploading"), this))->setGeometry(du.Rect(5, 157, 248, 8));
    m_registerButton = new QPushButton(QStringLiteral("Register"), this);
    SetControlId(m_registerButton, kCtlRegister);
    m_registerButton->setAutoDefault(false);
    m_registerButton->setGeometry(du.Rect(5, 167, 50, 14));
    m_progress = new QProgressBar(this);
    SetControlId(m_progress, kCtlProgress);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(du.Rect(60, 168, 225, 12));

    // The array keeps the four icons alive for as long as their buttons use them; the index order
    // is Add, AddDir, Remove, Close.
    SetButtonIcon(m_buttonIcons[0], m_addButton, res::kIconShareAdd);
    SetButtonIcon(m_buttonIcons[1], m_addDirButton, res::kIconShareAddDir);
    SetButtonIcon(m_buttonIcons[2], m_removeButton, res::kIconShareRemove);
    SetButtonIcon(m_buttonIcons[3], m_closeButton, res::kIconClose);

    // Sixty steps at one per second span 60 s, the default registrationLimit, so the bar is nearly
    // full when the default limit runs out; with a shorter limit OnTimeLimit fills it at once.
    m_progress->setRange(0, kProgressLimit);
    m_progress->setValue(0);

    // Popup "ShareList" with the accelerators of table 164; the actions
    // belong to the dialog too, so that the keys work wherever focus is.
    m_shareListMenu = new QMenu(QStringLiteral("ShareList"), this);
    m_pasteAction = m_shareListMenu->addAction(QStringLiteral("Paste"), this, &CreateShareDlg::OnPaste);
    m_pasteAction->setData(res::kCmdPaste);
    m_pasteAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    m_deleteAction = m_shareListMenu->addAction(QStringLiteral("Delete"), this, &CreateShareDlg::OnRemove);
    m_deleteAction->setData(res::kCmdDelete);
    m_deleteAction->setShortcut(QKeySequence(Qt::Key_Delete));
    for (QAction* action : {m_pasteAction, m_deleteAction}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }

    connect(m_addButton, &QPushButton::clicked, this, &CreateShareDlg::OnAdd);
    connect(m_addDirButton, &QPushButton::clicked, this, &CreateShareDlg::OnAddDir);
    connect(m_removeButton, &QPushButton::clicked, this, &CreateShareDlg::OnRemove);
    // Close goes through reject to done, which also cancels a pending registration.
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_registerButton, &QPushButton::clicked, this, &CreateShareDlg::OnRegister);
    connect(m_list, &QWidget::customContextMenuRequested, this, &CreateShareDlg::OnListMenu);

    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &CreateShareDlg::OnTimer);
    // The timer runs from construction; OnTimer advances the bar only while a registration is
    // pending.
    m_timer.start();
}

CreateShareDlg::~CreateShareDlg()
{
    m_timer.stop();
    // Cancels a pending time limit; an answer that still comes finds no window.
    std::lock_guard guard(m_lock);
    m_pending.reset();
}

void CreateShareDlg::done(int result)
{
    // A Qt dialog outlives its end; the registration must not.
    m_timer.stop();
    {
        std::lock_guard guard(m_lock);
        m_pending.reset();
    }
    // done stopped the timer, so showEvent restarts it when the same dialog object is shown again.
    QDialog::done(result);
}

void CreateShareDlg::showEvent(QShowEvent* event)
{
    if (!m_timer.isActive()) m_timer.start();
    QDialog::showEvent(event);
}

bool CreateShareDlg::IsPending()
{
    std::lock_guard guard(m_lock);
    return m_pending != nullptr;
}

void CreateShareDlg::AddPath(const QString& path)
{
    // Only the entry numbers the builder reports as added get rows; when it reports none, the list
    // is left as it was.
    AddRows(m_builder.AddPath(path.toStdString()).added);
}

void CreateShareDlg::AddRows(const std::vector<std::int32_t>& entries)
{
    const auto& all = m_builder.Entries();
    for (std::int32_t number : entries) {
        // A number the builder no longer holds gets no row.
        const auto found = all.find(number);
        if (found == all.end()) continue;
        auto* row = new QListWidgetItem(QString::fromStdString(found->second.target));
        row->setData(Qt::UserRole, number);
        // Rows are inserted at index 0 one by one, so for added entries 4 then 5 the row for 5
        // ends above the row for 4.
        m_list->insertItem(0, row);  // newest first
    }
}

void CreateShareDlg::OnAdd()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted) return;
    for (const QString& file : dialog.selectedFiles()) AddPath(file);
}

void CreateShareDlg::OnAddDir()
{
    QString folder;
    if (BrowseForFolder(this, LoadString(res::kStrSelectDirToAdd), folder)) AddPath(folder);
}

void CreateShareDlg::OnRemove()
{
    std::vector<std::string> selected;
    for (const QListWidgetItem* row : m_list->selectedItems()) selected.push_back(row->text().toStdString());
    if (selected.empty()) return;
    // The builder is given targets and answers with entry numbers; rows go by number, so every row
    // whose entry was dropped is deleted, selected or not.
    const std::vector<std::int32_t> removed = m_builder.Remove(selected);
    const std::set<std::int32_t> marked(removed.begin(), removed.end());
    // Walking from the end keeps indices still to be visited valid after takeItem; deleting index
    // 2 of 5 leaves 0 and 1 where they were.
    for (int i = m_list->count() - 1; i >= 0; --i)
        if (marked.count(m_list->item(i)->data(Qt::UserRole).toInt())) delete m_list->takeItem(i);
}

void CreateShareDlg::OnPaste()
{
    // The clipboard's list stays as it is: it belongs to whoever copied it.
    for (const QString& file : LocalFiles(QApplication::clipboard()->mimeData())) AddPath(file);
}

void CreateShareDlg::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags that carry URLs are accepted; dropEvent then keeps their local files.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CreateShareDlg::dropEvent(QDropEvent* event)
{
    for (const QString& file : LocalFiles(event->mimeData())) AddPath(file);
    event->acceptProposedAction();
}

void CreateShareDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter does nothing here; Escape closes through the default handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CreateShareDlg::OnListMenu(const QPoint&)
{
    m_shareListMenu->exec(QCursor::pos());
}

void CreateShareDlg::OnRegister()
{
    auto session = m_client.GetSessionConnect();
    bool sent = false;
    if (session) {
        try {
            // The window handle goes with the request, so the session thread posts its answer to
            // this dialog as kRegistrationReply.
            sent = session->RegisterShare(Handle());
        } catch (const SessionException&) {
            // No session thread: the request never left.
            sent = false;
        }
    }
    if (!sent) {
        StringMessageBox(this, res::kStrRequestFailed, res::kStrError, kErrorOk);
        return;
    }
    std::lock_guard guard(m_lock);
    if (m_pending) {
        StringMessageBox(this, res::kStrRegistrationPending, res::kStrInformation, kInformationOk);
        return;
    }
    m_pending = std::make_unique<DefferedCall::CommandManager>();
    // The limit is passed in milliseconds as a 32-bit count (60 s gives 60000); when it runs out,
    // Timeout posts Timeout::kMessage to this window.
    m_pending->Schedule(static_cast<std::int32_t>(m_registrationLimit.count()), std::make_shared<Timeout>(Handle()));
    // Each new registration starts the bar from empty.
    m_progress->setValue(0);
}

void CreateShareDlg::customEvent(QEvent* event)
{
    // Events other than posted window messages keep the default handling.
    if (event->type() != WindowMessageEvent::EventType()) return QDialog::customEvent(event);
    const WindowMessage& message = static_cast<WindowMessageEvent*>(event)->Message();
    switch (message.message) {
        case SessionConnect::kRegistrationReply:
            OnRegistrationAnswer(message.wParam);
            break;
        case Timeout::kMessage:
            OnTimeLimit();
            break;
        default:
            break;
    }
}

void CreateShareDlg::OnRegistrationAnswer(std::uintptr_t wParam)
{
    if (wParam != 1) return;  // 0: the request has only been queued
    auto session = m_client.GetSessionConnect();
    auto shares = m_client.GetShareManager();
    // This check runs before m_pending is looked at, so a missing service or manager leaves the
    // registration pending until its time limit.
    if (!session || !shares) {
        StringMessageBox(this, res::kStrNoRegistrationServer, res::kStrError, kErrorOk);
        return;
    }
    {
        std::lock_guard guard(m_lock);
        if (!m_pending) return;  // late or surplus answer
        m_pending.reset();
        // The bar is filled to show that the wait is over.
        m_progress->setValue(kProgressLimit);
    }
    std::string text;
    ShareId id;
    // Either a missing identifier or one that does not parse ends here; m_pending is already
    // clear, so a further answer is ignored.
    if (!session->TakeRegisteredShareId(text) || !ParseShareId(text, id)) {
        StringMessageBox(this, res::kStrCannotRegister, res::kStrError, kErrorOk);
        return;
    }
    // The share is created first, and its items are added to it afterwards.
    if (!shares->AddShare(id)) {
        StringMessageBox(this, res::kStrCannotCreateUpload, res::kStrError, kErrorOk);
        return;
    }
    for (const auto& [number, entry] : m_builder.Entries()) {
        if (!shares->AddItem(id, entry.target, entry.local_path)) {
            // One unreadable item removes the whole share, so no share with only part of the list
            // remains, and nothing is saved.
            shares->RemoveShare(id);
            TextMessageBox(this, FormatString(res::kStrCannotReadFile, QString::fromStdString(entry.target)),
                           res::kStrError, kErrorOk);
            return;
        }
    }
    // Saving happens only after every entry was added.
    shares->Save();
    // Released before the notice runs its own loop, so that shutdown is not held up.
    shares.reset();
    session.reset();

    ShareRegisteredDlg notice(this);
    notice.m_shareText = QString::fromStdString(text);
    notice.exec();
    // The dialog closes only after the notice has been dismissed.
    done(0);
}

void CreateShareDlg::OnTimeLimit()
{
    // A message box shown under m_lock runs a nested loop in which the answer handler may lock
    // again on the same thread, which the recursive mutex allows.
    std::lock_guard guard(m_lock);
    if (!m_pending) return;
    StringMessageBox(this, res::kStrRegistrationTimeout, res::kStrError, kErrorOk);
    // An answer accepted while the box was open has emptied it already.
    m_pending.reset();
    // The bar is filled so that it no longer suggests a wait in progress.
    m_progress->setValue(kProgressLimit);
}

void CreateShareDlg::OnTimer()
{
    std::lock_guard guard(m_lock);
    // The bar grows by one each second while pending and stops at kProgressLimit (60), however
    // long the wait lasts.
    if (m_pending && m_progress->value() < kProgressLimit) m_progress->setValue(m_progress->value() + 1);
}

}  // namespace qrv
