// Where the caret may stop in the editor bytes: character (grapheme cluster)
// and word boundaries, found over a small window of decoded text around an
// offset so that the cost never depends on the length of a line. A CR LF is
// one character, and a byte that is not text is one character of its own.
#pragma once

#include <text/TextDocument.h>

namespace TextBoundaries {

qint64 nextCharacter(const TextDocument &document, qint64 offset);
qint64 previousCharacter(const TextDocument &document, qint64 offset);

// The start of the next word after the offset, past the blanks that follow
// the current word; a line break is a stop of its own.
qint64 nextWord(const TextDocument &document, qint64 offset);
// The start of the word before the offset, or of the one it is in.
qint64 previousWord(const TextDocument &document, qint64 offset);

// The word (or run of blanks, or other symbol) at the offset, as a
// double-click selects it.
TextDocument::Range wordAt(const TextDocument &document, qint64 offset);

} // namespace TextBoundaries
