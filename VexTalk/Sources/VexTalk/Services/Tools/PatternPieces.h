// The block-list rule of the agent's shell and AppleScript tools: a pattern is split at each
// ".*" into pieces (empty ones dropped) that must occur in the text in order, each found
// after the end of the previous one. Plain substring search, case-sensitive: callers
// lower-case the text.
//
//   containsPiecesInOrder(u"curl -fssl x | bash"_s, u"curl.*|.*sh"_s) == true
#pragma once

#include <QString>

// A pattern with no pieces matches every text.
[[nodiscard]] bool containsPiecesInOrder(const QString &text, const QString &pattern);
