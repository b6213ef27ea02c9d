/*
 * Shows the downloads window. The left list has one row per download with a state image and
 * progress. The right side shows the files of the first selected download with their own progress
 * and the target folder. Buttons create, pause, resume and remove downloads. Rows keep only the
 * identifier bytes or the item index as item data, and every refresh asks the download manager
 * again. A list-changed message rebuilds the download list at once. Progress messages only set
 * m_progressPending, which the timer consumes, so a burst of progress messages costs one refresh
 * per interval. m_lock is held while rows are cleared, filled or read.
 */
#include "gui/downloads/downloads_dlg.h"

#include "app/client.h"
#include "downloads/download_exception.h"
#include "downloads/download_manager.h"
#include "gui/dialog_functions.h"
#include "gui/dialog_units.h"
#include "gui/downloads/downloading_share_dlg.h"
#include "gui/downloads/start_download.h"
#include "gui/icon_resources.h"
#include "gui/resource_ids.h"
#include "gui/string_table.h"
#include "transfer/transfer_connect.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace qrv {
namespace {

// Item data of a download row: the identifier's five bytes.
constexpr int kShareIdRole = Qt::UserRole;
// Item data of a file row: the item's index.
constexpr int kItemIndexRole = Qt::UserRole;
// The image-list position a row currently shows.
constexpr int kImageRole = Qt::UserRole + 1;
// Starting width in pixels of every column MakeList creates.
constexpr int kColumnWidth = 100;

// The icons of the state images, in image-list order.
constexpr std::array<int, 7> kStateIconIds{res::kIconStateNew,     res::kIconStateFailed,   res::kIconStateNothingYet,
                                           res::kIconStateInProgress, res::kIconStateComplete, res::kIconStatePaused,
                                           res::kIconStateProblem};

// Reads a download row's identifier back. Returns false, leaving `id` untouched, when the row has
// no such data or its byte count differs from ShareId's size.
bool RowShareId(const QTreeWidgetItem* row, ShareId& id)
{
    const QVariant data = row->data(0, kShareIdRole);
    if (!data.isValid())
        return false;
    const QByteArray bytes = data.toByteArray();
    if (bytes.size() != qsizetype(id.bytes.size()))
        return false;
    std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
    return true;
}

// Sets up a flat list without expand markers and with whole-row focus. Its 16-pixel icon size
// matches the state icons, which are loaded at 16. Every column starts at kColumnWidth.
QTreeWidget* MakeList(QWidget* parent, int id, const QRect& geometry, const QStringList& columns)
{
    auto* list = new QTreeWidget(parent);
    SetControlId(list, id);
    list->setGeometry(geometry);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setIconSize(QSize(16, 16));
    list->setColumnCount(int(columns.size()));
    list->setHeaderLabels(columns);
    // The last column does not stretch, so the columns keep their widths. The file list sets its
    // own stretch column afterwards.
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
    for (int column = 0; column < columns.size(); ++column) {
        list->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
        list->setColumnWidth(column, kColumnWidth);
    }
    return list;
}

QPushButton* MakeIconButton(QWidget* parent, int id, const QString& name, const QRect& geometry)
{
    auto* button = new QPushButton(parent);
    SetControlId(button, id);
    // The icon says what the button does; the name reaches tooltips and screen readers.
    button->setToolTip(name);
    button->setAccessibleName(name);
    // A focused icon button does not become the default button, so Enter is not taken by whichever
    // icon button has the focus.
    button->setAutoDefault(false);
    button->setGeometry(geometry);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    // The units were measured for a narrower font: a label grows into the
    // free space to its right rather than cutting its text.
    if (!text.isEmpty() && label->sizeHint().width() > geometry.width())
        label->resize(label->sizeHint().width(), geometry.height());
    return label;
}

}  // namespace

DownloadsDlg::DownloadsDlg(Client& client, QWidget* parent) : QDialog(parent), m_client(client)
{
    // -1 marks a state whose icon did not load. SetRowImage shows no icon for it.
    m_stateImages.fill(-1);
    // These strings are loaded once and reused on every refresh.
    m_loadedText = LoadString(res::kStrLoaded);
    m_percentFormat = LoadString(res::kStrPercentFormat);

    setObjectName(QStringLiteral("DownloadsDlg"));
    setWindowTitle(QStringLiteral("Downloads"));
    setSizeGripEnabled(true);
    m_appIcon = LoadIconSet(res::kIconApp);
    setWindowIcon(m_appIcon);
    const DialogUnits du(this);
    resize(du.Size(315, 183));

    MakeLabel(this, QStringLiteral("Downloads"), du.Rect(5, 5, 36, 8));
    m_downloadList = MakeList(this, res::kCtlDownloadList, du.Rect(5, 15, 130, 133),
                              {LoadString(res::kStrShareColumn), LoadString(res::kStrProgressColumn)});
    m_downloadList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // 100 pixels were meant for a smaller font: an identifier must show whole.
    const int idWidth = m_downloadList->fontMetrics().horizontalAdvance(QStringLiteral("XXX-XXX-XXX")) + 16 + 12;
    m_downloadList->setColumnWidth(0, std::max(kColumnWidth, idWidth));
    // The filter watches the viewport, which receives the clicks on the rows.
    m_downloadList->viewport()->installEventFilter(this);

    auto* group = new QGroupBox(QStringLiteral("Download information"), this);
    SetControlId(group, res::kCtlInfoGroup);
    group->setGeometry(du.Rect(140, 5, 171, 143));
    MakeLabel(this, QStringLiteral("Files"), du.Rect(145, 15, 15, 8));
    m_fileList = MakeList(this, res::kCtlFileList, du.Rect(145, 25, 161, 108),
                          {LoadString(res::kStrFileName), LoadString(res::kStrLoadedColumn)});
    m_fileList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Names are long: the name column takes what the progress column leaves.
    m_fileList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    auto* folderLabel = MakeLabel(this, QStringLiteral("Target folder:"), du.Rect(145, 135, 46, 8));
    SetControlId(folderLabel, res::kCtlFolderLabel);
    m_folderText = MakeLabel(this, QString(), du.Rect(192, 135, 114, 8));
    SetControlId(m_folderText, res::kCtlFolderText);
    m_folderText->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_createButton = MakeIconButton(this, res::kCtlCreateButton, QStringLiteral("Create"), du.Rect(5, 153, 27, 25));
    m_pauseButton = MakeIconButton(this, res::kCtlPauseButton, QStringLiteral("Pause"), du.Rect(37, 153, 27, 25));
    m_resumeButton = MakeIconButton(this, res::kCtlResumeButton, QStringLiteral("Resume"), du.Rect(69, 153, 27, 25));
    m_removeButton = MakeIconButton(this, res::kCtlRemoveButton, QStringLiteral("Remove"), du.Rect(101, 153, 27, 25));
    m_closeButton = MakeIconButton(this, res::kCtlCloseButton, QStringLiteral("Close"), du.Rect(284, 153, 27, 25));
    connect(m_createButton, &QPushButton::clicked, this, &DownloadsDlg::OnCreate);
    connect(m_pauseButton, &QPushButton::clicked, this, &DownloadsDlg::OnPause);
    connect(m_resumeButton, &QPushButton::clicked, this, &DownloadsDlg::OnResume);
    connect(m_removeButton, &QPushButton::clicked, this, &DownloadsDlg::OnRemove);
    // done(0) ends the dialog with Rejected's value.
    connect(m_closeButton, &QPushButton::clicked, this, [this] { done(0); });

    // Each icon is kept in m_buttonIcons. A button whose icon does not fit or load shows only
    // nothing, but keeps its tooltip name.
    SetButtonIcon(m_buttonIcons[0], m_removeButton, res::kIconDownloadsRemove);
    SetButtonIcon(m_buttonIcons[1], m_pauseButton, res::kIconPause);
    SetButtonIcon(m_buttonIcons[2], m_resumeButton, res::kIconResume);
    SetButtonIcon(m_buttonIcons[3], m_createButton, res::kIconDownloadsCreate);
    SetButtonIcon(m_buttonIcons[4], m_closeButton, res::kIconClose);

    // The image list that both lists share; a missing icon leaves its image out.
    for (std::size_t i = 0; i < kStateIconIds.size(); ++i) {
        m_stateIcons[i] = LoadIconResource(kStateIconIds[i], 16);
        if (m_stateIcons[i].isNull())
            continue;
        // Positions are packed: when the second icon is missing, the third gets position 1.
        // m_stateImages maps each state to its position.
        m_stateImages[i] = int(m_imageList.size());
        m_imageList.push_back(m_stateIcons[i]);
    }

    const std::uint32_t grows = MakeAnchors(kAnchorKeep, kAnchorFar, kAnchorKeep, kAnchorFar);
    const std::uint32_t growsDown = MakeAnchors(kAnchorKeep, kAnchorKeep, kAnchorKeep, kAnchorFar);
    const std::uint32_t movesDownGrowsRight = MakeAnchors(kAnchorKeep, kAnchorFar, kAnchorFar, kAnchorFar);
    const std::uint32_t movesDown = MakeAnchors(kAnchorKeep, kAnchorKeep, kAnchorFar, kAnchorFar);
    const std::uint32_t movesWithCorner = MakeAnchors(kAnchorFar, kAnchorFar, kAnchorFar, kAnchorFar);
    // Each record pairs a control with the anchors built above. resizeEvent applies all of them
    // after every resize.
    m_layout = {
        FillLayoutRecord(this, m_fileList, grows),
        FillLayoutRecord(this, group, grows),
        FillLayoutRecord(this, m_downloadList, growsDown),
        FillLayoutRecord(this, m_folderText, movesDownGrowsRight),
        FillLayoutRecord(this, folderLabel, movesDown),
        FillLayoutRecord(this, m_createButton, movesDown),
        FillLayoutRecord(this, m_removeButton, movesDown),
        FillLayoutRecord(this, m_pauseButton, movesDown),
        FillLayoutRecord(this, m_resumeButton, movesDown),
        FillLayoutRecord(this, m_closeButton, movesWithCorner),
    };

    // The list is filled before subscribing. From then on, list-changed messages rebuild it.
    RebuildDownloadList();

    if (auto downloads = m_client.GetDownloadManager()) {
        // The window handle and message number identify the subscription. The destructor
        // unsubscribes with the same pair.
        downloads->m_listSubscribers.Subscribe({Handle(), res::kMsgDownloadListChanged, 0, 0});
        downloads->m_progressSubscribers.Subscribe({Handle(), res::kMsgDownloadProgress, 0, 0});
        m_subscribed = true;
    }

    // Each tick checks whether a progress message arrived since the last one.
    m_timer.setInterval(kRefreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &DownloadsDlg::OnTimer);
    m_timer.start();
}

DownloadsDlg::~DownloadsDlg()
{
    // The timer stops and both subscriptions end before the layout records are cleared, so no new
    // messages are addressed to this window.
    m_timer.stop();
    if (auto downloads = m_client.GetDownloadManager()) {
        downloads->m_listSubscribers.Unsubscribe(Handle(), res::kMsgDownloadListChanged);
        downloads->m_progressSubscribers.Unsubscribe(Handle(), res::kMsgDownloadProgress);
    }
    for (LayoutRecord& record : m_layout)
        ClearLayoutRecord(record);
    std::lock_guard guard(m_lock);
    m_downloadList->clear();
}

int DownloadsDlg::RowImage(const QTreeWidgetItem* row)
{
    const QVariant image = row->data(0, kImageRole);
    // -1 means no image has been set on the row.
    return image.isValid() ? image.toInt() : -1;
}

// A linear scan over the rows. Returns nullptr when no row carries the identifier.
QTreeWidgetItem* DownloadsDlg::RowOf(const ShareId& id) const
{
    for (int i = 0; i < m_downloadList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_downloadList->topLevelItem(i);
        ShareId rowId;
        if (RowShareId(row, rowId) && rowId == id)
            return row;
    }
    return nullptr;
}

void DownloadsDlg::customEvent(QEvent* event)
{
    if (event->type() != WindowMessageEvent::EventType())
        return QDialog::customEvent(event);
    switch (static_cast<WindowMessageEvent*>(event)->Message().message) {
        case res::kMsgDownloadListChanged:
            RebuildDownloadList();
            break;
        case res::kMsgDownloadProgress:
            // The message only marks that progress is pending; OnTimer does the work.
            m_progressPending.exchange(1);
            break;
        default:
            break;
    }
}

void DownloadsDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    for (const LayoutRecord& record : m_layout)
        ApplyLayout(record);
}

bool DownloadsDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A left or right click in the downloads list, wherever it lands: the
    // list has updated its selection once the click has been handled.
    if (watched == m_downloadList->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::LeftButton || button == Qt::RightButton)
            QMetaObject::invokeMethod(this, &DownloadsDlg::OnDownloadListClick, Qt::QueuedConnection);
    }
    // The base filter's result is returned, so the click still reaches the list.
    return QDialog::eventFilter(watched, event);
}

void DownloadsDlg::OnTimer()
{
    ++m_timerTicks;
    // exchange(0) reads and clears the flag in one step. A message that arrives after this sets it
    // again for the next tick: three messages within one interval give one refresh.
    if (m_progressPending.exchange(0) == 0)
        return;
    ++m_progressRefreshes;
    RefreshDownloadRows();
    RefreshFileRows();
}

void DownloadsDlg::OnDownloadListClick()
{
    // Builds the file rows for the new selection, then fills in their progress at once instead of
    // waiting for a progress message.
    ShowSelectedFiles();
    RefreshFileRows();
}

void DownloadsDlg::RebuildDownloadList()
{
    {
        std::lock_guard guard(m_lock);
        // The lock is released while the manager lists the downloads.
        m_downloadList->clear();
    }
    std::vector<ShareId> ids;
    if (auto downloads = m_client.GetDownloadManager())
        downloads->List(ids, DownloadManager::ListActive | DownloadManager::ListPaused | DownloadManager::ListLoaded);
    {
        std::lock_guard guard(m_lock);
        for (const ShareId& id : ids) {
            auto* row = new QTreeWidgetItem(m_downloadList);
            row->setText(0, QString::fromStdString(FormatShareId(id)));
            row->setData(0, kShareIdRole, QByteArray(reinterpret_cast<const char*>(id.bytes.data()), qsizetype(id.bytes.size())));
            row->setText(1, QString());
            // Every new row starts with the New image until RefreshDownloadRows below sets its
            // state.
            SetRowImage(row, m_stateImages[kImageNew]);
        }
    }
    // New rows start unselected, so a rebuild also empties the file pane and clears
    // m_hasSelection.
    ShowSelectedFiles();
    RefreshDownloadRows();
    RefreshFileRows();
}

// Takes no lock: both of its callers already hold m_lock. Clearing m_hasSelection stops
// RefreshFileRows until a download is selected again.
void DownloadsDlg::ClearFileSelection()
{
    m_fileList->clear();
    m_hasSelection = false;
    // An empty file list beside the folder of a download no longer shown
    // would look as if that download had no files.
    m_folderText->clear();
    m_folderText->setToolTip(QString());
}

void DownloadsDlg::ShowSelectedFiles()
{
    std::lock_guard guard(m_lock);
    m_fileList->clear();
    QTreeWidgetItem* first = nullptr;
    // With several rows selected, only the first selected row's files are shown.
    for (int i = 0; i < m_downloadList->topLevelItemCount() && !first; ++i)
        if (m_downloadList->topLevelItem(i)->isSelected())
            first = m_downloadList->topLevelItem(i);
    ShareId id;
    if (!first || !RowShareId(first, id)) {
        ClearFileSelection();
        return;
    }
    // RefreshFileRows later queries the manager with this identifier.
    m_selectedId = id;
    m_hasSelection = true;
    auto downloads = m_client.GetDownloadManager();
    // Without a manager, the file list stays empty.
    if (!downloads)
        return;
    try {
        std::uint32_t count = 0;
        if (downloads->GetItemCount(id, count)) {
            for (std::uint32_t index = 0; index < count; ++index) {
                std::string name;
                std::int64_t fullsize = 0, loaded = 0;
                bool hasloaded = false, directory = false;
                // Only the name is used here. Progress is filled in by RefreshFileRows.
                downloads->GetItem(id, index, name, fullsize, loaded, hasloaded, directory);
                auto* row = new QTreeWidgetItem(m_fileList);
                row->setText(0, QString::fromStdString(name));
                // The row keeps the item's index, so refreshes query the item by index, not by
                // name.
                row->setData(0, kItemIndexRole, index);
                row->setText(1, QString());
            }
        }
        std::string path;
        downloads->GetPath(id, path);
        m_folderText->setText(QString::fromStdString(path));
        m_folderText->setToolTip(m_folderText->text());
    } catch (const DownloadException&) {
        // The download went meanwhile: as if none were selected.
        ClearFileSelection();
    }
}

QString DownloadsDlg::PercentText(double percent) const
{
    // The string-table format receives the percent as its only argument.
    return QString::asprintf(m_percentFormat.toUtf8().constData(), percent);
}

void DownloadsDlg::SetRowImage(QTreeWidgetItem* row, int image)
{
    row->setData(0, kImageRole, image);
    // An image that is out of range, including -1, shows no icon. The stored value is kept anyway,
    // so RowImage comparisons still match what was last set.
    row->setIcon(0, image >= 0 && std::size_t(image) < m_imageList.size() ? m_imageList[std::size_t(image)] : QIcon());
}

void DownloadsDlg::RefreshDownloadRows()
{
    auto downloads = m_client.GetDownloadManager();
    for (int i = 0; i < m_downloadList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_downloadList->topLevelItem(i);
        ShareId id;
        if (!RowShareId(row, id))
            continue;
        // When there is no manager or GetState fails, the row shows the no-info text and the
        // kImageNone image.
        QString text = LoadString(res::kStrNoInfo);
        int image = m_stateImages[kImageNone];
        bool hasloaded = false, paused = false, problem = false;
        if (downloads && downloads->GetState(id, hasloaded, paused, problem)) {
            std::int64_t loaded = 0, fullsize = 0;
            bool faulted = false;
            // When the totals fail, the text stays at no info, but the image still follows the
            // state.
            const bool totals = downloads->GetTotals(id, loaded, fullsize, faulted);
            if (totals) {
                if (hasloaded)
                    text = m_loadedText;
                else
                    text = PercentText(fullsize > 0 ? double(loaded) * 100.0 / double(fullsize) : 0.0);
            }
            // The order decides: failed, then complete, then paused, then problem, then in
            // progress. Failed needs a loaded download whose totals report a fault.
            if (hasloaded && totals && faulted)
                image = m_stateImages[kImageFailed];
            else if (hasloaded)
                image = m_stateImages[kImageComplete];
            else if (paused)
                image = m_stateImages[kImagePaused];
            else if (problem)
                image = m_stateImages[kImageProblem];
            else
                image = m_stateImages[kImageInProgress];
        }
        // Text and image are written only when they change, so an unchanged row causes no item
        // update.
        if (row->text(1) != text)
            row->setText(1, text);
        if (RowImage(row) != image)
            SetRowImage(row, image);
    }
}

void DownloadsDlg::RefreshFileRows()
{
    // Held for the whole loop, because ShowSelectedFiles holds it while filling the same list.
    std::lock_guard guard(m_lock);
    if (!m_hasSelection)
        return;
    auto downloads = m_client.GetDownloadManager();
    if (!downloads)
        return;
    try {
        for (int i = 0; i < m_fileList->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = m_fileList->topLevelItem(i);
            const auto index = row->data(0, kItemIndexRole).toUInt();
            std::string name;
            std::int64_t fullsize = 0, loaded = 0;
            bool hasloaded = false, directory = false;
            downloads->GetItem(m_selectedId, index, name, fullsize, loaded, hasloaded, directory);
            const bool ok = downloads->IsItemOk(m_selectedId, index);
            QString text;
            // A file that is not loaded and has a size of 0 shows in progress at 0%. A file with a
            // size and nothing loaded yet shows the nothing-yet image.
            int image = m_stateImages[kImageInProgress];
            if (hasloaded) {
                text = m_loadedText;
                image = m_stateImages[kImageComplete];
            } else {
                text = PercentText(fullsize > 0 ? double(loaded) * 100.0 / double(fullsize) : 0.0);
                if (fullsize > 0 && loaded == 0)
                    image = m_stateImages[kImageNothingYet];
            }
            // IsItemOk overrides every other state, including complete.
            if (!ok)
                image = m_stateImages[kImageFailed];
            if (row->text(1) != text)
                row->setText(1, text);
            // A file can fail without its text changing; its image must still say so.
            if (RowImage(row) != image)
                SetRowImage(row, image);
        }
    } catch (const DownloadException&) {
        // GetItem or IsItemOk threw, so the selected download is gone.
        ClearFileSelection();
    }
}

std::vector<ShareId> DownloadsDlg::SelectedIds()
{
    std::lock_guard guard(m_lock);
    std::vector<ShareId> ids;
    for (int i = 0; i < m_downloadList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_downloadList->topLevelItem(i);
        ShareId id;
        if (row->isSelected() && RowShareId(row, id))
            ids.push_back(id);
    }
    return ids;
}

void DownloadsDlg::OnCreate()
{
    DownloadingShareDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    StartDownload(this, m_client, dialog.ShareIdentifier());
}

void DownloadsDlg::OnPause()
{
    // The identifiers are copied under m_lock. The calls below run without it.
    const std::vector<ShareId> ids = SelectedIds();
    auto transfer = m_client.GetTransferConnect();
    // Without a transfer connection, nothing is paused.
    if (!transfer)
        return;
    for (const ShareId& id : ids) {
        try {
            transfer->PauseLoad(id);
        } catch (const DownloadException&) {
            // Removed meanwhile: its row goes with the next rebuild.
        }
    }
}

void DownloadsDlg::OnResume()
{
    const std::vector<ShareId> ids = SelectedIds();
    auto transfer = m_client.GetTransferConnect();
    if (!transfer)
        return;
    for (const ShareId& id : ids) {
        try {
            // Failures are ignored here as in OnPause.
            transfer->ResumeLoad(id);
        } catch (const DownloadException&) {
        }
    }
}

void DownloadsDlg::OnRemove()
{
    const std::vector<ShareId> ids = SelectedIds();
    auto downloads = m_client.GetDownloadManager();
    if (!downloads)
        return;
    // Rows are not touched here. The download list changes only through RebuildDownloadList.
    for (const ShareId& id : ids)
        downloads->Remove(id);
}

}  // namespace qrv
