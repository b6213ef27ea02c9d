#include "gui/downloads/start_download.h"

#include "app/client.h"
#include "downloads/download_manager.h"
#include "gui/dialog_functions.h"
#include "gui/resource_ids.h"
#include "gui/string_table.h"
#include "transfer/transfer_connect.h"

#include <QString>

namespace qrv {

bool StartDownload(QWidget* owner, Client& client, const ShareId& id)
{
    QString folder;
    if (!BrowseForFolder(owner, LoadString(res::kStrSelectDownloadFolder), folder))
        return false;
    auto downloads = client.GetDownloadManager();
    if (!downloads)
        return false;
    if (!downloads->Create(id, folder.toStdString()))
        return false;
    downloads.reset();
    // The worker would find the new download within one scan; the user is
    // waiting now.
    if (auto transfer = client.GetTransferConnect())
        transfer->StartLoadNow(id);
    return true;
}

}  // namespace qrv
