// Byte strings that try to break the editor's mapping between bytes and the
// text widget, shared by the tests of the mapping and of the control, and the
// line-break rule both must keep.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

namespace HostileBytes {

// Every CR LF, lone CR and lone LF becomes CR LF; nothing else changes.
inline QByteArray normaliseCRLF(QByteArrayView bytes)
{
    QByteArray result;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            // The length test comes before the look ahead, so a CR in the last place is never read
            // past. Skipping the LF here makes the pair count as one break: CR CR LF gives two
            // breaks, since the first CR has no LF after it, while LF CR also gives two.
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            result += "\r\n";
        } else {
            result += bytes[i];
        }
    }
    // Applying the rule to its own result changes nothing, which is why a test can save the same
    // text repeatedly and expect the same bytes each time.
    return result;
}

// Pairs of a row name and raw input, without the expected text: a caller derives that with
// normaliseCRLF. The names are string literals, so the pointers stay valid after the list is gone.
inline QList<std::pair<const char *, QByteArray>> corpus()
{
    // In rising order LF (10) and CR (13) do not touch, nor do they backwards, so each counts as
    // its own break and the 256 bytes normalise to 258.
    QByteArray every;
    for (int value = 0; value < 256; ++value)
        every += char(value);
    QByteArray everyBackwards = every;
    std::reverse(everyBackwards.begin(), everyBackwards.end());
    QByteArray controls;
    for (int value = 1; value < 32; ++value)
        controls += char(value);
    controls += "\x7F\xC2\x80\xC2\x85\xC2\x9F";

    QByteArray longLine(100000, 'x');
    // Puts a byte from 0x80 to 0xFF at 97, 1094 and so on, each alone between x's and so never
    // valid UTF-8. At 97 it is 0x80 + 97 = 0xE1, at 1094 it is 0x80 + 70 = 0xC6.
    for (qsizetype i = 97; i < longLine.size(); i += 997)
        longLine[i] = char(0x80 + i % 128);
    QByteArray manyLines;
    for (int i = 0; i < 2000; ++i)
        manyLines += QByteArray("line ") + QByteArray::number(i) + (i % 3 ? "\r\n" : "\n");

    // Entries holding a zero byte give their length, because a plain literal would end at the
    // first zero. Some literals are split in two because a hex escape would otherwise swallow a
    // following letter such as "a" as another digit.
    return {
        {"empty", {}},
        {"plain", "hello world"},
        {"CR LF", "a\r\nb"},
        {"lone CR", "a\rb"},
        {"lone LF", "a\nb"},
        {"LF CR", "a\n\rb"},
        {"CR CR LF", "a\r\r\nb"},
        {"CR at end", "a\r"},
        {"LF at start", "\nb"},
        {"only breaks", "\r\n\r\n\n\r\r"},
        {"zero byte", QByteArray("\0", 1)},
        {"zero bytes inside", QByteArray("a\0b\0\0c", 6)},
        {"zero before CR", QByteArray("a\0\r\nb", 5)},
        {"UTF-8 BOM", "\xEF\xBB\xBFprint 1\r\n"},
        {"BOM inside", "a\xEF\xBB\xBFx"},
        {"UTF-16 LE BOM", QByteArray("\xFF\xFE"
                                     "a\0b\0",
                                     6)},
        {"UTF-16 BE BOM", QByteArray("\xFE\xFF\0a\0b", 6)},
        {"UTF-32 LE BOM", QByteArray("\xFF\xFE\0\0a\0\0\0", 8)},
        {"UTF-32 BE BOM", QByteArray("\0\0\xFE\xFF\0\0\0a", 8)},
        {"no-break space", "a\xC2\xA0x"},
        {"U+2028", "a\xE2\x80\xA8x"},
        {"U+2029", "a\xE2\x80\xA9x"},
        {"U+FDD0", "a\xEF\xB7\x90x"},
        {"U+FDD1", "a\xEF\xB7\x91x"},
        {"U+FFFC", "a\xEF\xBF\xBCx"},
        {"U+FFFD", "a\xEF\xBF\xBDx"},
        {"U+FFFE U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF"},
        {"placeholder range encoded", "\xED\xB0\x80\xED\xB3\xBF"},
        {"high surrogate encoded", "\xED\xA0\x80"},
        {"surrogate pair encoded", "\xED\xA0\xBD\xED\xB8\x80"},
        {"pair with low half in placeholder range", "\xF0\x90\x80\x80\xF0\x90\x83\xBF"},
        {"pair then invalid byte", "\xF0\x90\x80\x80\x80"},
        {"overlong 2", "\xC0\x80\xC1\xBF"},
        {"overlong 3", "\xE0\x80\x80\xE0\x9F\xBF"},
        {"overlong 4", "\xF0\x80\x80\x80\xF0\x8F\xBF\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80\xF5\x80\x80\x80\xF7\xBF\xBF\xBF"},
        {"five and six bytes", "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80"},
        {"FE FF", "\xFE\xFF"},
        {"truncated 2", "\xC3"},
        {"truncated 3", "\xE2\x82"},
        {"truncated 4", "\xF0\x9F\x98"},
        {"truncated before ASCII", "\xE2\x82"
                                   "A"},
        {"truncated before valid", "\xE2\xC3\xA9"},
        {"truncated before CR LF", "\xF0\x9F\r\n"},
        {"stray continuations", "\x80\xBF\x80\x80\x80"},
        {"valid 2 3 4", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"Latin-1", "caf\xE9 na\xEFve"},
        {"Windows-1250", "\x8A\x9A\x8E\x9E"},
        {"combining mark after invalid", "\x80\xCC\x81"},
        {"controls", controls},
        {"tabs", "\tif x\t\tthen"},
        {"every byte", every},
        {"every byte backwards", everyBackwards},
        {"long line", longLine},
        {"long invalid line", QByteArray(70000, '\xFF')},
        {"many lines", manyLines},
    };
}

// Random bytes biased toward the ones that matter: line breaks, the zero byte,
// lead and continuation bytes, and pieces of the characters Qt rewrites.
inline QByteArray randomBytes(QRandomGenerator &random, qsizetype maxLength)
{
    // Many pieces are deliberately incomplete, so that neighbouring picks may join into a whole
    // character or a CR LF, or leave a sequence cut short. Reordering the list changes what a
    // given seed produces.
    static const QList<QByteArray> pieces = {
        "\r",
        "\n",
        QByteArray("\0", 1),
        "\x80",
        "\xBF",
        "\xC2",
        "\xC3\xA9",
        "\xE2",
        "\xE2\x80",
        "\xE2\x80\xA8",
        "\xE2\x80\xA9",
        "\xED",
        "\xED\xB2",
        "\xEF\xBB\xBF",
        "\xEF\xB7\x90",
        "\xEF\xBF\xBC",
        "\xF0",
        "\xF0\x90\x80",
        "\xF0\x9F\x98\x80",
        "\xF4\x90",
        "\xFF",
        "a",
        " ",
    };
    QByteArray result;
    // The upper bound is exclusive, hence the + 1: a maxLength of 10 draws 0 to 10, and 0 gives an
    // empty result.
    const qsizetype length = random.bounded(maxLength + 1);
    // The last piece is added whole, so the result can pass the drawn length by up to three bytes:
    // with 4 of 5 bytes filled, a four-byte piece makes 8.
    while (result.size() < length) {
        if (random.bounded(3) == 0)
            result += char(random.bounded(256));
        else
            result += pieces[random.bounded(pieces.size())];
    }
    return result;
}

} // namespace HostileBytes
