// The clipboard forms of the editor bytes.
#include "ClipboardText.h"

#include <text/Utf8.h>

#include <QMimeData>

namespace ClipboardText {

QString bytesMimeType()
{
    return QStringLiteral("application/x-orvo-ide-editor-bytes");
}

QString toExternalText(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        if (*p == '\r' || *p == '\n') {
            text += u'\n';
            p += *p == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1;
            continue;
        }
        const Utf8::Character character = Utf8::characterAt(p, end);
        if (!character.valid) {
            text += QChar(QChar::ReplacementCharacter);
        } else if (QChar::requiresSurrogates(character.codePoint)) {
            text += QChar(QChar::highSurrogate(character.codePoint));
            text += QChar(QChar::lowSurrogate(character.codePoint));
        } else {
            text += QChar(char16_t(character.codePoint));
        }
        p += character.length;
    }
    return text;
}

QByteArray fromExternalText(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size() + utf8.count('\n') + 16);
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char byte = utf8[i];
        if (byte == '\r' || byte == '\n') {
            bytes += "\r\n";
            if (byte == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
        } else {
            bytes += byte;
        }
    }
    return bytes;
}

QMimeData *mimeDataFor(const QByteArray &bytes)
{
    auto *data = new QMimeData;
    data->setText(toExternalText(bytes));
    data->setData(bytesMimeType(), bytes);
    return data;
}

QByteArray bytesFrom(const QMimeData *data)
{
    if (!data)
        return {};
    if (data->hasFormat(bytesMimeType()))
        return data->data(bytesMimeType());
    if (data->hasText())
        return fromExternalText(data->text());
    return {};
}

} // namespace ClipboardText
