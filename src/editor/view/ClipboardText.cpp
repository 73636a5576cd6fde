// The clipboard forms of the editor bytes.
#include "ClipboardText.h"

#include <text/Utf8.h>

#include <QMimeData>

namespace ClipboardText {

QString bytesMimeType()
{
    return QStringLiteral("application/x-orvo-ide-editor-bytes");
}

// Other programs take a zero byte as it is; only bytes that are no text
// become U+FFFD.
constexpr Utf8::Replacement externalText{u'\uFFFD'};

QString toExternalText(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    const auto noVisit = [](qint64, int, int) {};
    qsizetype lineStart = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        const char byte = bytes[at];
        if (byte != '\r' && byte != '\n') {
            ++at;
            continue;
        }
        Utf8::decode(bytes.sliced(lineStart, at - lineStart), externalText, text, noVisit);
        text += u'\n';
        at += byte == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n' ? 2 : 1;
        lineStart = at;
    }
    Utf8::decode(bytes.sliced(lineStart), externalText, text, noVisit);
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
