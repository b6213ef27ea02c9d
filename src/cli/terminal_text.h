#pragma once
// Text that came from elsewhere (names sent by peers, paths from stores),
// made safe to print on a terminal: a name must never move the cursor,
// change colours, set the window title or hide what follows it. Pure
// functions; safe on any thread.

#include <string>
#include <string_view>

namespace qrv {

// Escapes C0 controls and DEL ("\n" -> "\x0a", ESC -> "\x1b"), C1 controls
// (U+0080..U+009F, "\u009b"), the bidirectional formatting characters
// (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and every byte that is not
// part of valid UTF-8 ("\xff"). Everything else, "\" included, is kept.
std::string EscapeForTerminal(std::string_view text);

}  // namespace qrv
