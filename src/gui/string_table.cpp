/*
 * A compile-time table of numbered UTF-8 texts, sorted by number, looked up by binary search.
 * FindString reports a missing number as nullopt, LoadString turns that into an empty text, and
 * FormatString substitutes one argument.
 */
#include "gui/string_table.h"

#include <algorithm>
#include <array>

namespace qrv {
namespace {

struct StringEntry {
    int id;
    const char* text;  // UTF-8
};

constexpr StringEntry kStrings[] = {
#include "gui/res/string_table.inc"
};

constexpr bool IsSorted()
{
    for (std::size_t i = 1; i < std::size(kStrings); ++i)
        if (kStrings[i - 1].id >= kStrings[i].id)
            return false;
    return true;
}
// The binary search below is only correct on strictly increasing numbers; this also rules out
// duplicates.
static_assert(IsSorted(), "string table entries must be sorted by number and unique");

}  // namespace

std::optional<QString> FindString(int id)
{
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const StringEntry& e, int value) { return e.id < value; });
    // lower_bound gives the first entry with a number ≥ id. With numbers 10 and 20, a lookup of 15
    // lands on 20, the numbers differ, and the result is nullopt.
    if (it == std::end(kStrings) || it->id != id)
        return std::nullopt;
    return QString::fromUtf8(it->text);
}

QString LoadString(int id)
{
    return FindString(id).value_or(QString());
}

QString FormatString(int id, const QString& arg)
{
    QString text = LoadString(id);
    // Only the first "%s" is replaced: "Open %s" with "a.txt" gives "Open a.txt". A text without
    // "%s" comes back unchanged.
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, arg);
    return text;
}

}  // namespace qrv
