// Where the caret may stop in the editor bytes, and what the erasing keys
// take: character (grapheme cluster) and word boundaries, found over a small
// window of decoded text around an offset so that the cost never depends on
// the length of a line. A CR LF is one character, and a byte that is not text
// is one character of its own.
#pragma once

#include <text/TextDocument.h>

namespace TextBoundaries {

// The grapheme cluster after or before the offset: what the arrows step over
// and Delete erases.
qint64 nextCharacter(const TextDocument &document, qint64 offset);
qint64 previousCharacter(const TextDocument &document, qint64 offset);

// Where what Backspace erases before the offset starts: the last code point
// of a cluster built from combining marks (an accent, an Indic vowel sign or
// virama, a Thai tone mark, a Hangul jamo), so that a mistyped mark can be
// taken back alone; but the whole of an emoji sequence, a flag, a CR LF and
// a byte that is not text, which are one thing to the eye.
qint64 backspaceStart(const TextDocument &document, qint64 offset);

// The words, by the rule of Qt's own text fields (QTextCursor's word moves
// and its WordUnderCursor selection), which every other field of the desktop
// follows: a word is a run of characters that are neither blanks nor the
// separators . , ? ! @ # $ : ; - < > [ ] ( ) { } = / + % & ^ * ' " ` ~ | \, a
// run of those separators is a word of its own, and a line break is a stop
// of its own.
//
// Ctrl+Right and Ctrl+Delete: past the word or separator run at the offset
// and the blanks after it; from a line's end, past its line break.
qint64 nextWord(const TextDocument &document, qint64 offset);
// Ctrl+Left and Ctrl+Backspace: back over the blanks before the offset and
// then the word or separator run before them; from a line's start, back over
// the line break before it.
qint64 previousWord(const TextDocument &document, qint64 offset);
// The word a double-click at the offset selects: the word or separator run
// that starts before the character after the offset, up to its end. In a run
// of blanks that is the word before them; at a line's end after a blank or
// a separator, nothing.
TextDocument::Range wordAt(const TextDocument &document, qint64 offset);

} // namespace TextBoundaries
