#pragma once
// The string table: texts by number, exactly as the windows show them.
// Read-only data; safe on any thread.

#include <QString>

#include <optional>

namespace qrv {

// The text of string `id`, or nothing when the table has no such string.
std::optional<QString> FindString(int id);
// The text of string `id`, or an empty text when there is none.
QString LoadString(int id);
// String `id` with its first "%s" replaced by `arg` (the table keeps the
// printf form of its texts).
QString FormatString(int id, const QString& arg);

}  // namespace qrv
