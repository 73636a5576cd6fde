// A reference for the word keys, written from the rule alone: the text is cut
// into tokens (a run of word characters, a run of separators, a run of
// blanks, a line break), and Ctrl+Right, Ctrl+Left, Ctrl+Delete and
// Ctrl+Backspace are answered from the tokens around an offset. The rule:
// - a blank is what Qt takes for white space (QChar::isSpace), a line break
//   (CR, LF or CR LF) aside;
// - a separator is one of . , ? ! @ # $ : ; - < > [ ] ( ) { } = / + % & ^ *
//   ' " ` ~ | \ ;
// - every other character, a byte that is not text among them, is a word
//   character;
// - forward: past the word or separator run at the offset and the blanks
//   after it; from a line's end, past its line break;
// - back: back over the blanks before the offset and then the word or
//   separator run before them; from a line's start, back over the line break
//   before it.
// The characters are the model's own reading of UTF-8 (TextModel.h).
#pragma once

#include "TextCharacterModel.h"

#include <QByteArrayView>
#include <QChar>

#include <vector>

namespace TextWordModel {

enum class Kind
{
    Word,
    Separators,
    Blanks,
    LineBreak,
};

struct Token
{
    qsizetype start;
    qsizetype end;
    Kind kind;
};

inline Kind kindOf(QByteArrayView text, const TextModel::Character &character)
{
    const QByteArrayView bytes = text.sliced(character.start, character.end - character.start);
    if (bytes == "\r" || bytes == "\n")
        return Kind::LineBreak;
    if (TextModel::validSequenceAt(text, character.start) == 0)
        return Kind::Word;
    const char32_t point = TextModel::codePointOf(text, character.start);
    if (QChar::isSpace(point))
        return Kind::Blanks;
    if (point < 0x80 && QByteArrayView(".,?!@#$:;-<>[](){}=/+%&^*'\"`~|\\").contains(char(point)))
        return Kind::Separators;
    return Kind::Word;
}

// The text's tokens in order; a line break is a token of its own, each
// other kind a maximal run.
inline std::vector<Token> tokens(QByteArrayView text)
{
    std::vector<Token> found;
    for (const TextModel::Character &character : TextModel::characters(text)) {
        const Kind kind = kindOf(text, character);
        const bool lfAfterCr = !found.empty() && found.back().kind == Kind::LineBreak &&
                               text[character.start] == '\n' &&
                               text.sliced(found.back().start, found.back().end - found.back().start) == "\r";
        if (lfAfterCr || (!found.empty() && found.back().kind == kind && kind != Kind::LineBreak))
            found.back().end = character.end;
        else
            found.push_back({character.start, character.end, kind});
    }
    return found;
}

// The token that holds the byte at offset; tokens.size() past the end.
inline size_t tokenAt(const std::vector<Token> &tokens, qsizetype offset)
{
    size_t index = 0;
    while (index < tokens.size() && tokens[index].end <= offset)
        ++index;
    return index;
}

// Where Ctrl+Right and Ctrl+Delete go from the offset.
inline qsizetype nextWord(QByteArrayView text, qsizetype offset)
{
    const std::vector<Token> all = tokens(text);
    size_t index = tokenAt(all, offset);
    if (index == all.size())
        return text.size();
    if (all[index].kind == Kind::LineBreak || all[index].kind == Kind::Blanks)
        return all[index].end;
    ++index;
    return index < all.size() && all[index].kind == Kind::Blanks ? all[index].end
                                                                  : all[index - 1].end;
}

// Where Ctrl+Left and Ctrl+Backspace go from the offset.
inline qsizetype previousWord(QByteArrayView text, qsizetype offset)
{
    if (offset <= 0)
        return 0;
    const std::vector<Token> all = tokens(text);
    size_t index = tokenAt(all, offset - 1);
    if (all[index].kind == Kind::Blanks) {
        if (index == 0 || all[index - 1].kind == Kind::LineBreak)
            return all[index].start;
        --index;
    }
    return all[index].start;
}

} // namespace TextWordModel
