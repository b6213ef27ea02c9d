#pragma once
// Shared set-up of the share window tests: a real session server on
// loopback, a client with an identifier that server handed out, a data
// folder and a folder of files to share.

#include <gtest/gtest.h>

#include <QDialog>
#include <QListWidget>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/client.h"
#include "gui_test_support.h"
#include "server/server_harness.h"
#include "session/id/share_id.h"
#include "shares/share_manager.h"
#include "support/temp_dir.h"

namespace qrv::test {

constexpr int kSharesWaitMs = 15000;

inline ClientSettings ClientOn(const std::filesystem::path& data, std::uint16_t port)
{
    ClientSettings settings;
    settings.dataFolder = data;
    settings.server = ServerAddress{"127.0.0.1", port};
    settings.transferListenAddress = "127.0.0.1";
    settings.transferFirstPort = 0;
    return settings;
}

inline QStringList RowTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

inline std::vector<ShareId> StoredShares(const std::filesystem::path& store)
{
    ShareManager reread(store);
    std::vector<ShareId> ids;
    reread.ListShares(ids);
    return ids;
}

// Runs `dialog` modally; a dialog still open after `limitMs` is ended with
// -1, so that a broken test fails instead of hanging.
inline int RunModal(QDialog& dialog, int limitMs = 20000)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, [&dialog] { dialog.done(-1); });
    guard.start(limitMs);
    return dialog.exec();
}

class SharesGuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server accepts only identifiers it handed out itself.
        m_client = std::make_unique<Client>(ClientOn(m_data.Path(), m_server.Port()));
        ASSERT_TRUE(m_client->ObtainIdentity());
    }
    void TearDown() override
    {
        if (m_client) m_client->StopServices();
    }
    // Services read the share store when they start.
    void Start() { m_client->StartServices(); }
    void MakeFile(const std::filesystem::path& path, const std::string& text = "x") const
    {
        std::filesystem::create_directories(path.parent_path());
        WriteFileText(path, text);
    }
    std::filesystem::path Store() const { return m_data / "shares"; }

    TempDir m_data;
    TempDir m_files;
    ServerHarness m_server;
    std::unique_ptr<Client> m_client;  // after the server: released before it stops
};

}  // namespace qrv::test
