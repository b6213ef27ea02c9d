/*
 * Checks the string table. Sample numbers map to exact texts. A number without a string gives
 * nothing from FindString and an empty QString from LoadString. Every named string is non-empty,
 * and FormatString fills only the first placeholder.
 */
#include "gui/string_table.h"

#include "gui/resource_ids.h"

#include <gtest/gtest.h>

namespace qrv {
namespace {

TEST(StringTable, HoldsTheTextsUnderTheirNumbers)
{
    // Some texts hold printf-style placeholders; LoadString returns them unformatted.
    const std::pair<int, const char*> samples[] = {
        {101, "&About Quorvane ..."},
        {106, "Quorvane"},
        {109, "Client can't be initialized. Check the internet connection."},
        {113, "%.1f%%"},
        {117, "Can't connect to registration server. Check the internet connection"},
        {124, "Share '%s' has been downloaded."},
        {126, "Server hasn't response for registration."},
    };
    for (const auto& [id, text] : samples)
        EXPECT_EQ(LoadString(id), QString::fromUtf8(text)) << id;
    EXPECT_FALSE(FindString(102).has_value());  // a dialog's number, not a string
    EXPECT_EQ(LoadString(102), QString());
}

TEST(StringTable, EveryNamedStringExists)
{
    using namespace res;
    // Each id must load non-empty text; an id that was not found would give an empty string.
    for (int id : {kStrAboutMenu, kStrInformation, kStrError, kStrRequestFailed, kStrAppName, kStrBadShareId,
                   kStrSelectDownloadFolder, kStrClientInitFailed, kStrFileName, kStrLoadedColumn, kStrLoaded,
                   kStrPercentFormat, kStrShareColumn, kStrProgressColumn, kStrNoInfo, kStrNoRegistrationServer,
                   kStrCannotRegister, kStrCannotCreateUpload, kStrCannotReadFile, kStrSelectDirToAdd,
                   kStrMessageTitle, kStrShareDownloaded, kStrRegistrationPending, kStrRegistrationTimeout,
                   kStrKeepsRunningNoTray})
        EXPECT_FALSE(LoadString(id).isEmpty()) << id;
}

TEST(StringTable, FormatsOnlyTheFirstPlaceholder)
{
    EXPECT_EQ(FormatString(res::kStrShareDownloaded, QStringLiteral("BAE-BAG-BAF")),
              QStringLiteral("Share 'BAE-BAG-BAF' has been downloaded."));
    // An argument that itself looks like a placeholder is inserted once and not expanded again.
    EXPECT_EQ(FormatString(res::kStrShareDownloaded, QStringLiteral("%s")),
              QStringLiteral("Share '%s' has been downloaded."));
    // When the string has no placeholder, the argument is ignored.
    EXPECT_EQ(FormatString(res::kStrAppName, QStringLiteral("x")), QStringLiteral("Quorvane"));
}

}  // namespace
}  // namespace qrv
