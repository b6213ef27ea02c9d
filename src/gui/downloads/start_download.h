#pragma once
// The second half of starting a download, shared by the Downloads window's
// Create button and the Quick Start window's Download button: the user picks
// the target folder, the download manager records the download, and its load
// is started at once rather than at the transfer worker's next scan.
// UI thread only.

#include "session/id/share_id.h"

class QWidget;

namespace qrv {

class Client;

// Nothing happens when the folder browser is cancelled or there is no
// download manager. An identifier that has a download already is not added
// again (the existing download keeps its folder); nothing is shown to the
// user either way. True when a new download was recorded and saved.
bool StartDownload(QWidget* owner, Client& client, const ShareId& id);

}  // namespace qrv
