/*
 * Checks that text from a peer is well-formed UTF-8, splits a peer's item name into path
 * components that stay inside the target folder, and joins components back into one key.
 * SplitItemName checks the whole name's length and UTF-8 form before it scans any component, so
 * the per-component checks only ever see well-formed text. JoinItemName takes the component lists
 * that SplitItemName returns.
 */
#include "downloads/item_name.h"

namespace qrv {

bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // `length` is the sequence's byte count, read from the lead byte's high bits. `minimum` is
        // the smallest code point that needs that many bytes, so a value small enough for a
        // shorter form is rejected as overlong: C0 80 decodes to 0, which is below 0x80.
        std::size_t length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        } else {
            // A continuation byte (10xxxxxx) or a byte of F8 or above cannot start a sequence.
            return false;
        }
        // Written as a subtraction because i < size here, so it cannot wrap, while i + length
        // could pass size.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits. For E2 82 AC: 0x2, then (0x2 << 6) | 0x02 =
            // 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
            value = value << 6 | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past Unicode's range.
        if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

std::optional<std::vector<std::string>> SplitItemName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxItemNameBytes || !IsValidUtf8(name))
        return std::nullopt;
    std::vector<std::string> components;
    std::size_t start = 0;
    while (true) {
        // Both separators split, so "a\\b/c" yields three components.
        const std::size_t end = name.find_first_of("\\/", start);
        // With no separator left, the part runs to the end of the name.
        const std::string_view part = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
        // An empty first component is an absolute name.
        if (part.empty() || part == "." || part == ".." || part.size() > kMaxItemComponentBytes)
            return std::nullopt;
        for (const char c : part) {
            const unsigned char u = static_cast<unsigned char>(c);
            // Byte checks are enough because every byte of a multi-byte UTF-8 sequence is 0x80 or
            // above.
            if (u < 0x20 || u == 0x7F)
                return std::nullopt;
        }
        components.emplace_back(part);
        // A trailing separator leaves an empty last part, which the next pass rejects.
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return components;
}

std::string JoinItemName(const std::vector<std::string>& components)
{
    // "/" is added only between parts, so an empty vector gives an empty string.
    std::string joined;
    for (const std::string& part : components) {
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return joined;
}

}  // namespace qrv
