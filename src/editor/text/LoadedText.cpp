// A text on its way into a TextDocument, counted piece by piece as it arrives.
#include "LoadedText.h"

#include "Characters.h"

#include <algorithm>
#include <utility>

LoadedText::LoadedText(qint64 pieceSize) : m_pieceSize(std::max<qint64>(pieceSize, 1)) {}

LoadedText::LoadedText(QByteArray bytes, qint64 pieceSize)
    : m_bytes(std::move(bytes)), m_size(m_bytes.size()), m_pieceSize(std::max<qint64>(pieceSize, 1))
{
    finish();
}

char *LoadedText::room(qint64 bytes)
{
    const qint64 wanted = m_size + bytes;
    if (m_bytes.capacity() < wanted) {
        // An eighth more at a time keeps the enlargements few when a load
        // widens many line breaks; room never used is never touched, so it
        // takes address space only, and finish() gives it back.
        const qint64 capacity = m_bytes.capacity();
        m_bytes.reserve(std::max(wanted, capacity + capacity / 8));
    }
    if (m_bytes.size() < wanted)
        m_bytes.resize(wanted);
    return m_bytes.data() + m_size;
}

void LoadedText::grow(qint64 bytes)
{
    m_size += bytes;
    countPieces(false);
}

void LoadedText::finish()
{
    if (m_finished)
        return;
    countPieces(true);
    if (m_bytes.size() > m_size) {
        m_bytes.truncate(m_size);
        m_bytes.squeeze();
    }
    m_finished = true;
}

QByteArray LoadedText::takeBytes()
{
    finish();
    m_pieces.clear();
    m_size = 0;
    m_counted = 0;
    return std::exchange(m_bytes, {});
}

// A piece is cut only once the bytes that decide its end have arrived, so
// that the pieces are those a count of the whole text would cut.
void LoadedText::countPieces(bool toTheEnd)
{
    const auto *const begin = reinterpret_cast<const uchar *>(m_bytes.constData());
    const uchar *const end = begin + m_size;
    while (m_counted < m_size &&
           (toTheEnd || m_counted + m_pieceSize + Characters::pieceLookahead < m_size)) {
        const qint64 to = Characters::pieceEnd(begin, end, m_counted, m_pieceSize);
        m_pieces.push_back(
            {to - m_counted, ByteCounting::count(begin + m_counted, to - m_counted)});
        m_counted = to;
    }
}
