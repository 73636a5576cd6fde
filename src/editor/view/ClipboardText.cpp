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
        } else {
            text += QChar::fromUcs4(character.codePoint);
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

namespace {

// The text for other programs is made only when one asks for it: a copy of
// a large selection inside the program then costs the copy of its bytes.
class BytesMimeData : public QMimeData
{
public:
    explicit BytesMimeData(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    QStringList formats() const override { return {QStringLiteral("text/plain"), bytesMimeType()}; }
    bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        Q_UNUSED(type);
        if (mimeType == bytesMimeType())
            return m_bytes;
        if (mimeType == QLatin1String("text/plain"))
            return toExternalText(m_bytes);
        return {};
    }

private:
    QByteArray m_bytes;
};

} // namespace

QMimeData *mimeDataFor(const QByteArray &bytes)
{
    return new BytesMimeData(bytes);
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
