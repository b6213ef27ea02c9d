#pragma once
// Helpers of the Downloads window tests: driving the download start dialog
// and the folder browser, clicking rows, and waiting for what a row shows.

#include "gui/dialog_functions.h"
#include "gui/downloads/downloading_share_dlg.h"
#include "gui/downloads/downloads_dlg.h"
#include "gui/resource_ids.h"
#include "gui_test_support.h"
#include "session/id/share_id.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

namespace qrv::test {

inline constexpr int kGuiWaitMs = 30000;

// Chooses `folder` in the next folder browser.
inline std::shared_ptr<ModalWatch> WhenFolderBrowser(const std::filesystem::path& folder, QString* title = nullptr)
{
    const QString path = QString::fromStdString(folder.string());
    return WhenFileDialog(path, path, title);
}

// Types `text` into the next download start dialog and presses Next.
inline std::shared_ptr<ModalWatch> WhenShareDialog(const QString& text)
{
    return WhenModal<DownloadingShareDlg>([text](DownloadingShareDlg* dialog) {
        QTest::keyClicks(dialog->Edit(), text);
        qobject_cast<QAbstractButton*>(GetDlgItem(dialog, res::kIdOk))->click();
    });
}

inline QAbstractButton* Button(QWidget* window, int id)
{
    return qobject_cast<QAbstractButton*>(GetDlgItem(window, id));
}

// A mouse click on a row of a list (or on the list's empty part for a null row).
inline void ClickRow(QTreeWidget* list, QTreeWidgetItem* row, Qt::MouseButton button = Qt::LeftButton,
                     Qt::KeyboardModifiers modifiers = {})
{
    const QPoint at = row ? list->visualItemRect(row).center()
                          : QPoint(list->viewport()->width() / 2, list->viewport()->height() - 2);
    QTest::mouseClick(list->viewport(), button, modifiers, at);
    QCoreApplication::processEvents();  // the click's queued handling
}

// What a download's row shows: the progress text and the state image.
struct RowView {
    QString text;
    int image = -2;  // -2: no such row
    friend bool operator==(const RowView&, const RowView&) = default;
};

inline RowView ViewOf(const DownloadsDlg& window, const ShareId& id)
{
    QTreeWidgetItem* row = window.RowOf(id);
    if (!row)
        return {};
    return {row->text(1), DownloadsDlg::RowImage(row)};
}

inline RowView FileView(const DownloadsDlg& window, int row)
{
    QTreeWidgetItem* item = window.FileList()->topLevelItem(row);
    if (!item)
        return {};
    return {item->text(1), DownloadsDlg::RowImage(item)};
}

inline std::ostream& operator<<(std::ostream& out, const RowView& view)
{
    return out << '"' << view.text.toStdString() << "\" image " << view.image;
}

// Waits until the download's row shows `expected`.
inline ::testing::AssertionResult WaitRow(const DownloadsDlg& window, const ShareId& id, const RowView& expected,
                                          int timeoutMs = kGuiWaitMs)
{
    if (QTest::qWaitFor([&] { return ViewOf(window, id) == expected; }, timeoutMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "row shows " << ViewOf(window, id) << ", not " << expected;
}

}  // namespace qrv::test
