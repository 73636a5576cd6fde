// A text on its way into a TextDocument: its bytes arrive in chunks into the
// one buffer the document then keeps, and each piece of the document's piece
// table is cut and counted as soon as its bytes are complete, while they are
// still in the processor's cache. A load thus makes one pass over the text,
// not a read and then an index of what was read.
#pragma once

#include "ByteCounting.h"
#include "TextDocument.h"

#include <QByteArray>

#include <vector>

class LoadedText
{
public:
    // One piece of the text: its length and what it holds.
    struct Piece
    {
        qint64 length = 0;
        ByteCounting::Counts counts;
    };

    // An empty text, to be filled through room() and grow(), cut into pieces
    // of the given size as TextDocument cuts them.
    explicit LoadedText(qint64 pieceSize = TextDocument::defaultPieceSize);
    // The bytes taken over whole, counted at once.
    explicit LoadedText(QByteArray bytes, qint64 pieceSize = TextDocument::defaultPieceSize);

    // Space for at least `bytes` more bytes after the text, where the caller
    // writes them before grow(). The buffer is enlarged in place where the
    // system can do so (a large block is remapped, not copied), so that a
    // growing text never exists twice.
    char *room(qint64 bytes);
    // The next `bytes` bytes written at room() belong to the text now; the
    // pieces they complete are counted at once.
    void grow(qint64 bytes);
    // No more bytes come: the last pieces are counted, and the buffer gives
    // back the room it did not use.
    void finish();

    qint64 size() const { return m_size; }
    qint64 pieceSize() const { return m_pieceSize; }
    bool isFinished() const { return m_finished; }
    // The text so far.
    QByteArrayView bytes() const { return QByteArrayView(m_bytes.constData(), m_size); }
    const std::vector<Piece> &pieces() const { return m_pieces; }
    // Hands over the finished text's bytes, leaving this text empty.
    QByteArray takeBytes();

private:
    void countPieces(bool toTheEnd);

    QByteArray m_bytes; // the text, then room not yet used
    qint64 m_size = 0;
    qint64 m_pieceSize;
    qint64 m_counted = 0; // the bytes of the pieces counted so far
    std::vector<Piece> m_pieces;
    bool m_finished = false;
};
