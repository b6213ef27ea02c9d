/*
 * A resizable Uploads window with two lists and a path line, all filled from the client's share
 * manager. FillShares makes one row per share identifier and stores the identifier's raw bytes in
 * the row. FillFiles reads the first selected share's items into the file list and remembers that
 * share in m_selectedId. ShowFilePath then asks for the local file of the first selected item. A
 * mouse release on either list posts a refresh of the list or line that depends on it. Create and
 * Remove end by refilling both lists, and a resize reapplies the seven layout records.
 */
#include "gui/shares/uploads_dlg.h"

#include <QByteArray>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <vector>

#include "app/client.h"
#include "gui/dialog_functions.h"
#include "gui/dialog_units.h"
#include "gui/icon_resources.h"
#include "gui/resource_ids.h"
#include "gui/shares/create_share_dlg.h"
#include "shares/share_manager.h"

namespace qrv {
namespace {

constexpr int kIdRole = Qt::UserRole;     // share rows: the identifier's 5 bytes
// This is the same role value as kIdRole; the two never meet because they are used in different
// lists.
constexpr int kIndexRole = Qt::UserRole;  // file rows: the item's index in its share

QPushButton* MakeIconButton(QWidget* parent, int id, const QString& name, const QRect& geometry)
{
    auto* button = new QPushButton(parent);
    SetControlId(button, id);
    // Icon buttons show no text; the name still reaches tooltips and screen readers.
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setAutoDefault(false);
    button->setGeometry(geometry);
    return button;
}

// Fails and leaves `id` untouched unless the row holds exactly as many bytes as the identifier; a
// row with no data gives an empty array and fails.
bool RowShareId(const QListWidgetItem* row, ShareId& id)
{
    const QByteArray bytes = row->data(kIdRole).toByteArray();
    if (bytes.size() != static_cast<qsizetype>(id.bytes.size())) return false;
    std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
    return true;
}

// The first selected row in row order (selectedItems() is in selection order).
QListWidgetItem* FirstSelected(const QListWidget* list)
{
    // Scans every row, so the cost grows with the list length.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected()) return list->item(i);
    return nullptr;
}

}  // namespace

UploadsDlg::UploadsDlg(Client& client, QWidget* parent) : QDialog(parent, Qt::Window), m_client(client)
{
    setWindowTitle(QStringLiteral("Uploads"));
    const DialogUnits du(this);
    resize(du.Size(315, 183));

    (new QLabel(QStringLiteral("Uploads list"), this))->setGeometry(du.Rect(5, 5, 55, 8));
    m_shareList = new QListWidget(this);
    SetControlId(m_shareList, kCtlShareList);
    // Several shares can be selected so that Remove can take them all; the file list allows one.
    m_shareList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_shareList->setGeometry(du.Rect(5, 15, 55, 133));

    (new QLabel(QStringLiteral("Files list"), this))->setGeometry(du.Rect(65, 5, 246, 8));
    m_fileList = new QListWidget(this);
    SetControlId(m_fileList, kCtlFileList);
    m_fileList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_fileList->setIconSize(QSize(16, 16));
    m_fileList->setGeometry(du.Rect(65, 15, 246, 133));

    m_createButton = MakeIconButton(this, kCtlCreate, QStringLiteral("Create"), du.Rect(5, 153, 27, 25));
    m_removeButton = MakeIconButton(this, kCtlRemove, QStringLiteral("Remove"), du.Rect(37, 153, 27, 25));
    auto* pathLabel = new QLabel(QStringLiteral("File path:"), this);
    SetControlId(pathLabel, kCtlPathLabel);
    pathLabel->setGeometry(du.Rect(69, 150, 31, 8));
    m_pathText = new QLabel(this);
    SetControlId(m_pathText, kCtlPathText);
    m_pathText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pathText->setGeometry(du.Rect(101, 150, 177, 8));
    m_closeButton = MakeIconButton(this, kCtlClose, QStringLiteral("Close"), du.Rect(284, 153, 27, 25));

    m_appIcon = LoadIconSet(res::kIconApp);
    setWindowIcon(m_appIcon);
    SetButtonIcon(m_buttonIcons[0], m_createButton, res::kIconUploadsCreate);
    SetButtonIcon(m_buttonIcons[1], m_removeButton, res::kIconUploadsRemove);
    SetButtonIcon(m_buttonIcons[2], m_closeButton, res::kIconClose);
    m_itemIcons[0] = LoadIconResource(res::kIconStateNew, 16);
    m_itemIcons[1] = LoadIconResource(res::kIconStateFailed, 16);

    // One record per resizable control, reapplied in resizeEvent and released in the destructor.
    m_layout[0] = FillLayoutRecord(this, m_fileList, 0x88);
    m_layout[1] = FillLayoutRecord(this, m_shareList, 0x80);
    m_layout[2] = FillLayoutRecord(this, m_pathText, 0xA8);
    m_layout[3] = FillLayoutRecord(this, pathLabel, 0xA0);
    m_layout[4] = FillLayoutRecord(this, m_createButton, 0xA0);
    m_layout[5] = FillLayoutRecord(this, m_removeButton, 0xA0);
    m_layout[6] = FillLayoutRecord(this, m_closeButton, 0xAA);

    // Clicks, left or right, anywhere in a list (also on its empty part).
    m_shareList->viewport()->installEventFilter(this);
    m_fileList->viewport()->installEventFilter(this);

    connect(m_createButton, &QPushButton::clicked, this, &UploadsDlg::OnCreate);
    connect(m_removeButton, &QPushButton::clicked, this, &UploadsDlg::OnRemove);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // No share row is selected yet, so this FillFiles clears the selection state and the path.
    FillShares();
    FillFiles();
}

UploadsDlg::~UploadsDlg()
{
    for (LayoutRecord& record : m_layout) ClearLayoutRecord(record);
}

void UploadsDlg::reject()
{
    accept();
}

void UploadsDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter does nothing here; Escape closes through reject.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the key here keeps it from reaching QDialog's own Enter handling.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void UploadsDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The base class runs first, so the records are applied to the new size.
    for (const LayoutRecord& record : m_layout) ApplyLayout(record);
}

bool UploadsDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::LeftButton || button == Qt::RightButton) {
            // After the list has handled the click and updated its selection.
            if (watched == m_shareList->viewport())
                QTimer::singleShot(0, this, &UploadsDlg::FillFiles);
            else if (watched == m_fileList->viewport())
                QTimer::singleShot(0, this, &UploadsDlg::ShowFilePath);
        }
    }
    // Nothing is consumed here: the list still handles the click itself.
    return QDialog::eventFilter(watched, event);
}

void UploadsDlg::FillShares()
{
    {
        // The list is cleared under m_lock, and ListShares then runs with the lock released.
        std::lock_guard guard(m_lock);
        m_shareList->clear();
    }
    auto shares = m_client.GetShareManager();
    // Without a share manager the share list stays empty.
    if (!shares) return;
    std::vector<ShareId> ids;
    shares->ListShares(ids);
    std::lock_guard guard(m_lock);
    for (const ShareId& id : ids) {
        auto* row = new QListWidgetItem(QString::fromStdString(FormatShareId(id)));
        // These are the bytes RowShareId later reads back into a ShareId.
        row->setData(kIdRole, QByteArray(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
        m_shareList->addItem(row);
    }
}

void UploadsDlg::FillFiles()
{
    // Cleared first, so every early return below leaves an empty file list.
    m_fileList->clear();
    ShareId id;
    {
        std::lock_guard guard(m_lock);
        const QListWidgetItem* row = FirstSelected(m_shareList);
        // No selected row, or a row without a valid identifier: ShowFilePath will show nothing
        // until a share is selected again.
        if (!row || !RowShareId(row, id)) {
            m_hasSelection = false;
            m_pathText->clear();
            return;
        }
        m_selectedId = id;
        m_hasSelection = true;
    }
    auto shares = m_client.GetShareManager();
    // Here m_hasSelection is already true; the file list stays empty, and the path text keeps
    // whatever it held.
    if (!shares) return;
    const std::uint32_t count = shares->ItemCount(id);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int64_t timeStamp = 0, fileSize = 0;
        std::string target;
        bool isDirectory = false;
        shares->GetItem(id, i, timeStamp, fileSize, target, isDirectory);
        // Icon 0 marks an item ItemExists reports, and icon 1 one it does not.
        auto* row = new QListWidgetItem(m_itemIcons[shares->ItemExists(id, i) ? 0 : 1], QString::fromStdString(target));
        // Each row is inserted at position i, so row order matches item index, and ShowFilePath
        // passes this index to GetLocalFile.
        row->setData(kIndexRole, i);
        m_fileList->insertItem(static_cast<int>(i), row);
    }
    // The fresh rows are unselected, so this sets an empty path.
    ShowFilePath();
}

void UploadsDlg::ShowFilePath()
{
    std::lock_guard guard(m_lock);
    if (!m_hasSelection) {
        m_pathText->clear();
        return;
    }
    QString text;
    const QListWidgetItem* row = FirstSelected(m_fileList);
    auto shares = m_client.GetShareManager();
    if (row && shares) {
        bool isDirectory = false;
        std::string localFile;
        shares->GetLocalFile(m_selectedId, row->data(kIndexRole).toUInt(), isDirectory, localFile);
        // A folder, like no selected row, shows an empty path.
        if (!isDirectory) text = QString::fromStdString(localFile);
    }
    m_pathText->setText(text);
}

void UploadsDlg::RemoveSelectedShares()
{
    std::vector<ShareId> ids;
    {
        std::lock_guard guard(m_lock);
        for (int i = 0; i < m_shareList->count(); ++i) {
            ShareId id;
            // The identifiers are collected under m_lock, and RemoveShare runs after the lock is
            // released.
            if (m_shareList->item(i)->isSelected() && RowShareId(m_shareList->item(i), id)) ids.push_back(id);
        }
    }
    auto shares = m_client.GetShareManager();
    if (!shares) return;
    for (const ShareId& id : ids) shares->RemoveShare(id);
}

void UploadsDlg::OnCreate()
{
    {
        // The inner scope destroys the modal dialog before the lists are refilled.
        CreateShareDlg dialog(m_client, this);
        dialog.exec();
    }
    FillShares();
    FillFiles();
}

void UploadsDlg::OnRemove()
{
    RemoveSelectedShares();
    // A removed share has no row any more, so FillFiles finds no selection unless another selected
    // share remains.
    FillShares();
    FillFiles();
}

}  // namespace qrv
