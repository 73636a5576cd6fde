// The script editor control on the program's own text view.
#include "ScriptMemo.h"

#include <script/ScriptFile.h>

#include <algorithm>

ScriptMemo::ScriptMemo(QWidget *parent) : TextView(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

qsizetype ScriptMemo::textLength() const
{
    return document().length();
}

QByteArray ScriptMemo::text() const
{
    return document().text();
}

std::vector<QByteArrayView> ScriptMemo::textChunks() const
{
    return document().chunks();
}

bool ScriptMemo::holds(QByteArrayView bytes) const
{
    if (bytes.size() != textLength())
        return false;
    qsizetype at = 0;
    bool equal = true;
    document().forEachChunk(0, textLength(), [&](QByteArrayView chunk) {
        equal = std::equal(chunk.begin(), chunk.end(), bytes.begin() + at);
        at += chunk.size();
        return equal;
    });
    return equal;
}

bool ScriptMemo::setText(QByteArrayView bytes)
{
    // A text longer than the capacity is refused before any copy of it; line
    // breaks only ever grow the text, so the copy is checked again.
    if (bytes.size() > maxTextLength)
        return false;
    return load(ScriptFile::normaliseLineBreaks(bytes));
}

bool ScriptMemo::setLoadedText(LoadedText text)
{
    return load(std::move(text));
}

void ScriptMemo::notifyTextChanged()
{
    emit changed();
}
