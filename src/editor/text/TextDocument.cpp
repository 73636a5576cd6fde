// The piece table behind TextDocument: a treap of pieces, each node summing
// its subtree. Piece boundaries never cut a CR LF or a valid UTF-8 sequence,
// so every sum is the plain sum of its pieces; an edit that would make such a
// cut copies the few bytes of that one character into the append buffer.
#include "TextDocument.h"
#include "ByteCounting.h"
#include "Characters.h"
#include "Check.h"
#include "LoadedText.h"
#include "Utf8.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using ByteCounting::Counts;

// Bytes of a buffer: which buffer, and where in it.
struct BufferSlice
{
    quint32 buffer = 0;
    qint64 start = 0;
    qint64 length = 0;
};

using Characters::characterAcross;
using Characters::sequenceAcross;

// Where the character that holds the byte at `at` starts in the bytes: the
// lead of its UTF-8 sequence, or the CR of its CR LF.
qint64 characterStartIn(const uchar *bytes, qint64 size, qint64 at)
{
    // A position at either end of the bytes cuts nothing and comes back as it is. In "a\r\nb",
    // position 2 lies between the CR and the LF, so the cut runs from 1 to 3 and the answer is 1.
    const auto cut = characterAcross(bytes, bytes + size, bytes + at);
    return cut ? cut->from : at;
}

// A piece of the text and its place in the treap. Reading left subtree, own slice, right subtree
// gives the text in order, and no node outranks its parent. The children are indices into
// Impl::nodes, with -1 for none, so they stay right when that vector reallocates.
struct Node
{
    BufferSlice slice;
    Counts own;
    // Left subtree, own piece and right subtree together; update() must run after any of the three
    // changes.
    Counts sum;
    qint32 left = -1;
    qint32 right = -1;
    quint32 priority = 0;
};

// One change of an undo step, kept as references into the buffers.
struct Record
{
    // At offset, the removed bytes gave way to the inserted ones; undo swaps the two roles. The
    // offset counts in the text as it stood just before this change, so the records of a step have
    // to be replayed in order, or exactly backwards.
    qint64 offset = 0;
    qint64 removedLength = 0;
    qint64 insertedLength = 0;
    std::vector<BufferSlice> removed;
    std::vector<BufferSlice> inserted;
};

// What one undo takes back: the records in the order they were made. A step gets its first record
// as soon as it is pushed, so the last step has a last record to join.
struct Step
{
    std::vector<Record> records;
};

// The least room a new append block reserves; a longer insertion gets a block of its own length.
constexpr qint64 appendBlockSize = 64 * 1024;

} // namespace

struct TextDocument::Impl
{
    qint64 pieceSize;
    // buffers[0] holds the loaded bytes; the others are append blocks, each
    // filled up to its capacity and never moved, so that views stay put.
    std::vector<QByteArray> buffers{QByteArray()};
    // Slots for the tree's nodes. Their order here says nothing about the text, and slots listed
    // in freeNodes hold stale nodes until newNode() overwrites them.
    std::vector<Node> nodes;
    std::vector<qint32> freeNodes;
    qint32 root = -1;
    // The state of nextPriority(). It must not be zero, since shifts and XORs of zero give zero
    // for good and every node would then rank the same.
    quint64 random = 0x9E3779B97F4A7C15ull;

    std::vector<Step> undoSteps;
    std::vector<Step> redoSteps;
    // How many beginStep() calls still wait for their endStep(); only the outermost pair bounds
    // the undo step.
    int stepDepth = 0;
    // Whether the last undo step belongs to the group now open, so that the next record goes into
    // it.
    bool stepOpen = false;
    // The kind of edit that may join the last step: Typing, Erasing, or
    // Other when nothing may.
    EditKind openRun = EditKind::Other;

    std::vector<std::pair<int, ChangeListener>> listeners;
    std::vector<std::pair<int, ChangeListener>> beforeListeners;
    // Both lists draw from this one counter, so an id names a single listener whichever list it is
    // in.
    int nextListenerId = 1;
    quint64 revision = 0;

    // A piece size of zero would make pieceEnd() return its own start, and buildPieces() would
    // loop forever.
    explicit Impl(qint64 size) : pieceSize(std::max<qint64>(size, 1)) {}

    // --- buffers
    const uchar *dataOf(const BufferSlice &slice) const
    {
        return reinterpret_cast<const uchar *>(buffers[slice.buffer].constData()) + slice.start;
    }
    QByteArrayView viewOf(const BufferSlice &slice) const
    {
        return QByteArrayView(dataOf(slice), slice.length);
    }

    BufferSlice append(QByteArrayView bytes)
    {
        // The first buffer is the loaded text and takes no appended bytes, hence the test for a
        // size of 1. A block without enough room is left as it is, because growing it would move
        // bytes that views point to: with 6 bytes free, an insertion of 10 opens a new block.
        if (buffers.size() == 1 ||
            buffers.back().capacity() - buffers.back().size() < bytes.size()) {
            QByteArray block;
            block.reserve(std::max(appendBlockSize, qint64(bytes.size())));
            buffers.push_back(std::move(block));
        }
        QByteArray &block = buffers.back();
        // The slice is made before the append, while the block's size is still the place where the
        // new bytes will start.
        const BufferSlice slice{quint32(buffers.size() - 1), block.size(), bytes.size()};
        block.append(bytes);
        return slice;
    }

    // --- the tree
    // An index past the nodes would read or write memory that is no node.
    Node &nodeAt(qint32 t)
    {
        ORVO_CHECK(t >= 0 && size_t(t) < nodes.size());
        return nodes[size_t(t)];
    }
    const Node &nodeAt(qint32 t) const
    {
        ORVO_CHECK(t >= 0 && size_t(t) < nodes.size());
        return nodes[size_t(t)];
    }

    const Counts &sumOf(qint32 t) const
    {
        // An empty subtree counts as nothing and as plain, so callers can add a missing child's
        // sum without testing for it.
        static const Counts none;
        return t < 0 ? none : nodeAt(t).sum;
    }
    qint64 bytesOf(qint32 t) const { return sumOf(t).bytes; }

    // Reads just the children's stored sums, so after a change deep in the tree the nodes must be
    // updated from the bottom up.
    void update(qint32 t)
    {
        Node &node = nodeAt(t);
        Counts sum = sumOf(node.left);
        sum += node.own;
        sum += sumOf(node.right);
        node.sum = sum;
    }

    // A xorshift generator, of which the upper half is used. Random ranks keep the expected depth
    // of the tree logarithmic, on which the recursive methods here rely.
    quint32 nextPriority()
    {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        return quint32(random >> 32);
    }

    // May reallocate the nodes, so a Node reference taken before this call must not be used after
    // it. The new node has no children, and its sum is therefore its own counts.
    qint32 newNode(const BufferSlice &slice, const Counts &counts)
    {
        Node node;
        node.slice = slice;
        node.own = counts;
        node.sum = counts;
        node.priority = nextPriority();
        if (!freeNodes.empty()) {
            const qint32 t = freeNodes.back();
            freeNodes.pop_back();
            nodeAt(t) = node;
            return t;
        }
        nodes.push_back(node);
        return qint32(nodes.size() - 1);
    }

    // Counts the slice's bytes, so their buffer must already be in place.
    qint32 newNode(const BufferSlice &slice)
    {
        return newNode(slice, ByteCounting::count(dataOf(slice), slice.length));
    }

    // Joins two trees, with all of a's text before all of b's. The root of higher rank stays on
    // top and the other tree is merged into its inner side: if a has 9 and b has 5, b goes into
    // a's right subtree. On a tie b goes on top, which the rank rule allows.
    qint32 merge(qint32 a, qint32 b)
    {
        if (a < 0)
            return b;
        if (b < 0)
            return a;
        if (nodeAt(a).priority > nodeAt(b).priority) {
            const qint32 right = merge(nodeAt(a).right, b);
            nodeAt(a).right = right;
            update(a);
            return a;
        }
        const qint32 left = merge(a, nodeAt(b).left);
        nodeAt(b).left = left;
        update(b);
        return b;
    }

    // Splits off the first `offset` bytes, cutting a piece in two if needed.
    std::pair<qint32, qint32> split(qint32 t, qint64 offset)
    {
        // With 10 bytes on the left and 5 in the piece, offset 10 goes down the left and offset 15
        // down the right, both leaving this piece whole. Offset 12 cuts it into a head of 2 bytes
        // and a tail of 3.
        if (t < 0)
            return {-1, -1};
        const qint64 leftBytes = bytesOf(nodeAt(t).left);
        const qint64 ownBytes = nodeAt(t).own.bytes;
        if (offset <= leftBytes) {
            const auto [l, r] = split(nodeAt(t).left, offset);
            // The node keeps its right subtree and takes back what the left one had after the
            // offset, so it becomes the root of the second tree.
            nodeAt(t).left = r;
            update(t);
            return {l, t};
        }
        if (offset >= leftBytes + ownBytes) {
            const auto [l, r] = split(nodeAt(t).right, offset - leftBytes - ownBytes);
            nodeAt(t).right = l;
            update(t);
            return {t, r};
        }
        // Here the offset lies strictly inside the piece, so neither half is empty.
        const qint64 at = offset - leftBytes;
        // A copy, not a reference, because newNode() below may move the nodes. The reference to
        // this node is taken after that call for the same reason.
        const BufferSlice whole = nodeAt(t).slice;
        const BufferSlice head{whole.buffer, whole.start, at};
        const BufferSlice tail{whole.buffer, whole.start + at, whole.length - at};
        // The tail takes its head's rank, so that it fits wherever the head was.
        const qint32 tailNode = newNode(tail);
        nodeAt(tailNode).priority = nodeAt(t).priority;
        Node &node = nodeAt(t);
        node.slice = head;
        // Both halves are counted afresh, since the cut may go through a character. A three-byte
        // sequence worth one UTF-16 unit, cut after its first byte, is three stray bytes and so
        // three units.
        node.own = ByteCounting::count(dataOf(head), head.length);
        // The right subtree has to come off before update(), or the head's sum would still include
        // text that now belongs to the second tree.
        const qint32 right = std::exchange(node.right, -1);
        update(t);
        return {t, merge(tailNode, right)};
    }

    // Lists a detached tree's slices in text order and frees its nodes. Slices that follow each
    // other in one buffer are joined, so removing three neighbouring pieces of the loaded text
    // leaves one slice in the undo record.
    void collect(qint32 t, std::vector<BufferSlice> &slices)
    {
        if (t < 0)
            return;
        collect(nodeAt(t).left, slices);
        const BufferSlice slice = nodeAt(t).slice;
        if (!slices.empty() && slices.back().buffer == slice.buffer &&
            slices.back().start + slices.back().length == slice.start)
            slices.back().length += slice.length;
        else
            slices.push_back(slice);
        collect(nodeAt(t).right, slices);
        freeNodes.push_back(t);
    }

    // Builds the nodes of a slice, cut into pieces of pieceSize bytes at most
    // without cutting a character.
    qint32 buildPieces(const BufferSlice &slice, qint32 tree)
    {
        // These pointers hold through the loop, because newNode() adds to the nodes and not to the
        // buffers.
        const uchar *const begin = dataOf(slice);
        const uchar *const end = begin + slice.length;
        qint64 from = 0;
        while (from < slice.length) {
            const qint64 to = Characters::pieceEnd(begin, end, from, pieceSize);
            // Every count and look-up takes a piece's bytes as whole characters.
            ORVO_CHECK(!characterAcross(begin, end, begin + to));
            // Each piece goes at the end of the tree passed in, so several slices can be built one
            // after another into the same tree. Characters that run across the slice's own ends
            // are left to heal().
            tree = merge(tree, newNode(BufferSlice{slice.buffer, slice.start + from, to - from}));
            from = to;
        }
        return tree;
    }

    // --- raw edits: the bytes change, but neither history nor listeners hear.
    std::vector<BufferSlice> rawErase(qint64 from, qint64 to)
    {
        std::vector<BufferSlice> removed;
        if (from == to)
            return removed;
        // The second split counts from the start of the rest, hence the length and not the end
        // offset.
        const auto [left, rest] = split(root, from);
        const auto [middle, right] = split(rest, to - from);
        collect(middle, removed);
        root = merge(left, right);
        // The two sides now touch and may form a character: erasing the x of "\rx\n" leaves a CR
        // LF with a piece boundary in its middle. The removed slices were collected before this,
        // so the copy heal() makes does not affect them.
        heal(from);
        return removed;
    }

    void rawInsert(qint64 offset, const std::vector<BufferSlice> &slices)
    {
        // Undoing a pure insertion comes here with no slices at all, and then there is nothing to
        // place or heal.
        qint64 length = 0;
        for (const BufferSlice &slice : slices)
            length += slice.length;
        if (length == 0)
            return;
        // A character may now run across the offset, even when the piece
        // before it just grew.
        if (!(slices.size() == 1 && extendPieceEndingAt(root, offset, slices.front()))) {
            // Splitting at the offset puts a piece boundary there, and the slices are built into a
            // tree of their own that goes between the halves.
            const auto [left, right] = split(root, offset);
            qint32 middle = -1;
            for (const BufferSlice &slice : slices)
                middle = buildPieces(slice, middle);
            root = merge(merge(left, middle), right);
        }
        // Healing swaps bytes for an equal copy and moves no offset, so the second boundary is
        // still at offset + length after the first call.
        heal(offset);
        heal(offset + length);
    }

    // Typing appends to the buffer right after what was typed before, so the
    // piece that holds that grows instead of a new piece for every key.
    bool extendPieceEndingAt(qint32 t, qint64 offset, const BufferSlice &slice)
    {
        if (t < 0)
            return false;
        Node &node = nodeAt(t);
        const qint64 leftBytes = bytesOf(node.left);
        const qint64 ownEnd = leftBytes + node.own.bytes;
        bool extended = false;
        // An offset equal to the left subtree's length is the end of a piece in there, not of this
        // one. Offset 0 thus runs down to a missing child and fails, as no piece ends there.
        if (offset <= leftBytes) {
            extended = extendPieceEndingAt(node.left, offset, slice);
        } else if (offset > ownEnd) {
            extended = extendPieceEndingAt(node.right, offset - ownEnd, slice);
        } else if (offset == ownEnd && node.slice.buffer == slice.buffer &&
                   node.slice.start + node.slice.length == slice.start &&
                   node.slice.length + slice.length <= pieceSize) {
            // The slice must follow on in the same buffer, and the grown piece must keep within
            // pieceSize. An undo that puts back bytes right behind the piece they were cut from
            // rejoins them this way too.
            node.slice.length += slice.length;
            // The grown piece is counted whole, because the counts of its parts need not add up:
            // "a\r" has one break and "\n" has one, but "a\r\n" has one in all.
            node.own = ByteCounting::count(dataOf(node.slice), node.slice.length);
            extended = true;
        }
        // Each node on the way back up includes the grown piece in its sum.
        if (extended)
            update(t);
        return extended;
    }

    // Where a new neighbour made the boundary at offset cut a character, that
    // character's bytes become a piece of their own.
    void heal(qint64 offset)
    {
        const qint64 total = bytesOf(root);
        // At either end of the text there is no neighbour to form a character with.
        if (offset <= 0 || offset >= total)
            return;
        // Three bytes on each side suffice, since a cut sequence of four bytes has at most three
        // on one side of the boundary.
        const qint64 from = std::max<qint64>(0, offset - 3);
        const qint64 to = std::min(total, offset + 3);
        uchar window[6];
        qint64 filled = 0;
        // The bytes around the boundary may lie in several pieces and buffers, so they are
        // gathered into one run for characterAcross().
        forEach(root, 0, from, to, [&](QByteArrayView chunk) {
            std::memcpy(window + filled, chunk.data(), size_t(chunk.size()));
            filled += chunk.size();
            return true;
        });
        // The boundary is at 3 in the window, or less near the start of the text: for offset 2 the
        // window starts at 0 and the boundary is at 2.
        const auto cut = characterAcross(window, window + filled, window + (offset - from));
        if (!cut)
            return;
        // The piece made of the character must itself start and end between characters.
        ORVO_CHECK(!characterAcross(window, window + filled, window + cut->from) &&
                   !characterAcross(window, window + filled, window + cut->to));
        const QByteArrayView character(window + cut->from, cut->to - cut->from);
        // The character is copied out of the local window into an append block, where its bytes
        // lie side by side and one slice can name them.
        const BufferSlice slice = append(character);
        const auto [left, rest] = split(root, from + cut->from);
        const auto [middle, right] = split(rest, character.size());
        std::vector<BufferSlice> dropped;
        // The replaced slices are dropped from the tree alone. Their bytes stay in the buffers,
        // where undo records may still refer to them.
        collect(middle, dropped);
        root = merge(merge(left, newNode(slice)), right);
    }

    // --- reading
    template <typename Chunk>
    bool forEach(qint32 t, qint64 base, qint64 from, qint64 to, const Chunk &chunk) const
    {
        // Visits in text order the parts of the pieces that lie in the range, and returns false
        // once the callback asks to stop. The base is the offset of the subtree's first byte.
        if (t < 0 || from >= to)
            return true;
        const Node &node = nodeAt(t);
        const qint64 start = base + bytesOf(node.left);
        const qint64 end = start + node.own.bytes;
        if (from < start && !forEach(node.left, base, from, to, chunk))
            return false;
        if (from < end && to > start) {
            // Offsets within the piece: for a piece from 10 to 20 and a range from 15 to 30, first
            // is 5 and last is 10.
            const qint64 first = std::max(from, start) - start;
            const qint64 last = std::min(to, end) - start;
            const QByteArrayView view = viewOf(node.slice);
            if (!chunk(view.sliced(first, last - first)))
                return false;
        }
        if (to > end)
            return forEach(node.right, end, from, to, chunk);
        return true;
    }

    // The node holding the byte at offset (offset < length) and the counts of
    // all that comes before it.
    qint32 find(qint64 offset, Counts &before) const
    {
        // Callers pass zeroed counts and rule out offsets at or past the end, for which this
        // returns -1. Afterwards, offset minus before.bytes is the place within the piece found.
        qint32 t = root;
        while (t >= 0) {
            const Node &node = nodeAt(t);
            const qint64 leftBytes = bytesOf(node.left);
            if (offset < leftBytes) {
                t = node.left;
                continue;
            }
            before += sumOf(node.left);
            offset -= leftBytes;
            if (offset < node.own.bytes)
                return t;
            before += node.own;
            offset -= node.own.bytes;
            t = node.right;
        }
        return -1;
    }

    bool isPlain(qint32 t, qint64 base, qint64 from, qint64 to) const
    {
        if (t < 0 || from >= to)
            return true;
        const Node &node = nodeAt(t);
        const qint64 end = base + node.sum.bytes;
        // A subtree wholly inside the range is answered by its sum, so bytes are read just for the
        // pieces at the edges of the range.
        if (from <= base && to >= end)
            return node.sum.plain;
        const qint64 start = base + bytesOf(node.left);
        const qint64 ownEnd = start + node.own.bytes;
        if (from < start && !isPlain(node.left, base, from, to))
            return false;
        // Any part of a plain piece is plain, so only a piece with other bytes in it needs its
        // overlap counted. Each byte is judged alone, so it does not matter if the overlap cuts a
        // character.
        if (from < ownEnd && to > start && !node.own.plain) {
            const qint64 first = std::max(from, start) - start;
            const qint64 last = std::min(to, ownEnd) - start;
            if (!ByteCounting::count(dataOf(node.slice) + first, last - first).plain)
                return false;
        }
        return to <= ownEnd || isPlain(node.right, ownEnd, from, to);
    }

    QByteArray check(qint32 t, quint32 parentPriority) const
    {
        if (t < 0)
            return {};
        const Node &node = nodeAt(t);
        // Equal ranks are allowed, as split() gives a tail the rank of its head.
        if (node.priority > parentPriority)
            return "a node outranks its parent";
        if (node.slice.length <= 0)
            return "an empty piece";
        // pieceEnd() goes past the size when the first character does not fit: with a piece size
        // of 1, a four-byte sequence makes a piece of 4 bytes.
        if (node.slice.length > pieceSize + 3)
            return "a piece longer than the piece size";
        if (!(ByteCounting::count(dataOf(node.slice), node.slice.length) == node.own))
            return "a piece's counts differ from its bytes";
        Counts sum = sumOf(node.left);
        sum += node.own;
        sum += sumOf(node.right);
        if (!(sum == node.sum))
            return "a node's sums differ from its subtree";
        QByteArray failure = check(node.left, node.priority);
        return failure.isEmpty() ? check(node.right, node.priority) : failure;
    }

    // --- history and reports
    void announce(qint64 offset, qint64 removed, qint64 inserted)
    {
        if (beforeListeners.empty())
            return;
        // The revision that notify() will give this change, announced while the text still has the
        // old one.
        const Change change{offset, removed, inserted, revision + 1};
        // Looping over a copy lets a listener add or remove listeners during the call. One that is
        // removed in this round may still be called in it.
        const auto current = beforeListeners;
        for (const auto &[id, listener] : current)
            listener(change);
    }

    void notify(qint64 offset, qint64 removed, qint64 inserted)
    {
        // The revision goes up before the calls, and also when nobody listens, so a listener that
        // asks for revision() gets the number in its Change.
        const Change change{offset, removed, inserted, ++revision};
        const auto current = listeners;
        for (const auto &[id, listener] : current)
            listener(change);
    }

    // The step rule of EditKind.
    void record(Record change, EditKind kind)
    {
        // The undone steps hold offsets into a text that this edit has just changed, so they can
        // no longer be replayed.
        redoSteps.clear();
        if (stepDepth > 0 && stepOpen) {
            undoSteps.back().records.push_back(std::move(change));
            return;
        }
        // A typed line break does not join the run before it, so it starts a step of its own.
        const bool lineBreak = kind == EditKind::Typing && insertsLineBreak(change, false);
        // An openRun other than Other implies that undoSteps is not empty, since undo(), redo()
        // and clearHistory() all reset it. The two join methods rely on this when they take the
        // last step.
        if (stepDepth == 0 && kind != EditKind::Other && kind == openRun && !lineBreak &&
            (kind == EditKind::Typing ? joinTyping(change) : joinErasing(change)))
            return;
        // Decides what may join the step pushed below. Edits in a group leave nothing to join.
        // Otherwise any insertion that does not end in a line break can be typed on to, even one
        // of kind Other: after "a\nb" typing joins, after "a\n" it does not.
        if (stepDepth > 0)
            openRun = EditKind::Other;
        else if (kind == EditKind::Erasing)
            openRun = EditKind::Erasing;
        else
            openRun = change.insertedLength > 0 && !insertsLineBreak(change, true)
                          ? EditKind::Typing
                          : EditKind::Other;
        undoSteps.push_back(Step{});
        undoSteps.back().records.push_back(std::move(change));
        // The first edit of a group creates the step and opens it for the rest, so a group without
        // edits leaves no empty undo step.
        stepOpen = stepDepth > 0;
    }

    // Whether the change puts in a CR or LF anywhere, or only at its end.
    bool insertsLineBreak(const Record &change, bool atEnd) const
    {
        // Goes backwards from the last byte, so the atEnd case is settled by the first byte looked
        // at. For "a\nb" the answer is true for anywhere and false for the end.
        for (auto slice = change.inserted.rbegin(); slice != change.inserted.rend(); ++slice) {
            const uchar *data = dataOf(*slice);
            for (qint64 i = slice->length; i-- > 0;) {
                if (data[i] == '\r' || data[i] == '\n')
                    return true;
                if (atEnd)
                    return false;
            }
        }
        return false;
    }

    bool joinErasing(Record &change)
    {
        const Record &last = undoSteps.back().records.back();
        // Backspace erases 5 to 6 and then 4 to 5, so the new change ends where the last began.
        // Forward delete erases at the same offset again.
        const bool erasesBack = change.offset + change.removedLength == last.offset;
        const bool erasesOn = change.offset == last.offset;
        if (change.insertedLength != 0 || last.insertedLength != 0 || !(erasesBack || erasesOn))
            return false;
        // The change stays a record of its own, and undo puts the bytes back one record at a time,
        // last first.
        undoSteps.back().records.push_back(std::move(change));
        return true;
    }

    bool joinTyping(Record &change)
    {
        Record &last = undoSteps.back().records.back();
        // The new text must start right where the last insertion ended; typing elsewhere begins a
        // new step.
        if (change.offset != last.offset + last.insertedLength)
            return false;
        // Pure insertions are folded into the last record, so a run of typed letters stored side
        // by side in one block remains one record with one slice, however long it gets.
        if (change.removedLength == 0 && last.removedLength == 0 && !last.inserted.empty()) {
            BufferSlice &tail = last.inserted.back();
            // replace() passes at most one slice and ignores edits that change nothing, so with
            // nothing removed there is exactly one here.
            const BufferSlice &added = change.inserted.front();
            if (tail.buffer == added.buffer && tail.start + tail.length == added.start)
                tail.length += added.length;
            else
                last.inserted.push_back(added);
            last.insertedLength += change.insertedLength;
            return true;
        }
        undoSteps.back().records.push_back(std::move(change));
        return true;
    }

    void apply(qint64 offset, qint64 removeLength, const std::vector<BufferSlice> &inserted,
               qint64 insertedLength, EditKind kind)
    {
        Record change;
        change.offset = offset;
        change.removedLength = removeLength;
        change.insertedLength = insertedLength;
        // Announced while the old text can still be read. The record is stored before notify(), so
        // a listener called there finds the history already up to date.
        announce(offset, removeLength, insertedLength);
        change.removed = rawErase(offset, offset + removeLength);
        rawInsert(offset, inserted);
        change.inserted = inserted;
        record(std::move(change), kind);
        notify(offset, removeLength, insertedLength);
    }

    // Replays one change and widens the range the step touched to include it.
    void replay(qint64 offset, qint64 removed, const std::vector<BufferSlice> &inserted,
                qint64 length, std::optional<Range> &range)
    {
        // Each record is reported as a change of its own and takes its own revision. The history
        // is left to undo() and redo().
        announce(offset, removed, length);
        rawErase(offset, offset + removed);
        rawInsert(offset, inserted);
        notify(offset, removed, length);
        const qint64 end = offset + length;
        if (!range) {
            range = Range{offset, end};
            return;
        }
        // Carries a position from before this change to after it: those up to the offset stay,
        // those behind the removed bytes shift, and those inside them go to the end of the new
        // bytes.
        const auto moved = [&](qint64 position) {
            if (position <= offset)
                return position;
            return position >= offset + removed ? position - removed + length : end;
        };
        // With a range of 5 to 8 so far, a change that removes one byte at 2 moves it to 4 to 7
        // and widens it to 2 to 7.
        range = Range{std::min(moved(range->from), offset), std::max(moved(range->to), end)};
    }
};

TextDocument::TextDocument(qint64 pieceSize) : d(std::make_unique<Impl>(pieceSize)) {}

TextDocument::~TextDocument() = default;

bool TextDocument::load(QByteArray bytes)
{
    if (bytes.size() > capacity)
        return false;
    // Cut with this document's piece size, so the other load() can take the counted pieces as they
    // are.
    return load(LoadedText(std::move(bytes), d->pieceSize));
}

bool TextDocument::load(LoadedText text)
{
    if (text.size() > capacity)
        return false;
    // Counts the last pieces if the caller has not finished the text; on a finished one it does
    // nothing.
    text.finish();
    const qint64 oldLength = length();
    const qint64 size = text.size();
    // The old length and this call come before the tree is cleared, while the old text is still
    // whole.
    d->announce(0, oldLength, size);
    d->nodes.clear();
    d->nodes.shrink_to_fit();
    d->freeNodes.clear();
    d->root = -1;
    d->buffers.clear();
    if (text.pieceSize() == d->pieceSize) {
        // The pieces were cut by this document's rule and counted already.
        d->nodes.reserve(text.pieces().size());
        qint64 start = 0;
        for (const LoadedText::Piece &piece : text.pieces()) {
            // The text's buffer is not in place yet. That works because the counts are passed in,
            // so newNode() reads no bytes.
            d->root =
                d->merge(d->root, d->newNode(BufferSlice{0, start, piece.length}, piece.counts));
            start += piece.length;
        }
        ORVO_CHECK(start == size);
        // takeBytes() also clears the pieces, so it has to come after the loop over them.
        d->buffers.push_back(text.takeBytes());
    } else {
        // Here the buffer goes in first, because buildPieces() reads the bytes to cut and count
        // them.
        d->buffers.push_back(text.takeBytes());
        d->nodes.reserve(size_t(size / d->pieceSize + 1));
        d->root = d->buildPieces(BufferSlice{0, 0, size}, -1);
    }
    // The undo records point into the buffers that were just dropped, so they must go before any
    // listener can call undo().
    clearHistory();
    d->notify(0, oldLength, size);
    return true;
}

bool TextDocument::insert(qint64 offset, QByteArrayView bytes, EditKind kind)
{
    return replace(offset, 0, bytes, kind);
}

bool TextDocument::erase(qint64 offset, qint64 length, EditKind kind)
{
    return replace(offset, length, {}, kind);
}

bool TextDocument::replace(qint64 offset, qint64 length, QByteArrayView bytes, EditKind kind)
{
    const qint64 total = this->length();
    // The length is compared with total - offset, as offset + length could overflow.
    if (offset < 0 || length < 0 || offset > total || length > total - offset ||
        !fits(total, length, bytes.size()))
        return false;
    // An edit that changes nothing succeeds without an undo step, a revision or a call to any
    // listener.
    if (length == 0 && bytes.isEmpty())
        return true;
    std::vector<BufferSlice> inserted;
    if (!bytes.isEmpty())
        inserted.push_back(d->append(bytes));
    d->apply(offset, length, inserted, bytes.size(), kind);
    return true;
}

void TextDocument::beginStep()
{
    // Only the outermost call closes the step before it. The new step is created by the first
    // edit, in record().
    if (d->stepDepth++ == 0) {
        d->stepOpen = false;
        d->openRun = EditKind::Other;
    }
}

void TextDocument::endStep()
{
    // An endStep without its beginStep would close a step that someone else
    // still adds to, and undo would then take their edits apart.
    ORVO_CHECK_MSG(d->stepDepth > 0, "endStep() without beginStep()");
    // The depth is tested again because the check above does nothing in a build without
    // ORVO_CHECKS, and the depth must not go below zero.
    if (d->stepDepth > 0 && --d->stepDepth == 0)
        d->stepOpen = false;
}

void TextDocument::breakTyping()
{
    // This ends a run of erasing as well; the next edit outside a group starts a new step.
    d->openRun = EditKind::Other;
}

bool TextDocument::canUndo() const
{
    return !d->undoSteps.empty();
}

bool TextDocument::canRedo() const
{
    return !d->redoSteps.empty();
}

std::optional<TextDocument::Range> TextDocument::undo()
{
    if (d->undoSteps.empty())
        return std::nullopt;
    // The step is in neither list while it is replayed, so a listener that asks canUndo() or
    // canRedo() during the replay is told about the other steps only.
    Step step = std::move(d->undoSteps.back());
    d->undoSteps.pop_back();
    d->openRun = EditKind::Other;
    // If a group is open, its next edit must start a new step, since the step now last in the list
    // is an older one.
    d->stepOpen = false;
    std::optional<Range> range;
    // Backwards, because each record's offset holds for the text its own change left behind. What
    // was inserted is taken out, and the removed slices go back in.
    for (auto change = step.records.rbegin(); change != step.records.rend(); ++change)
        d->replay(change->offset, change->insertedLength, change->removed, change->removedLength,
                  range);
    d->redoSteps.push_back(std::move(step));
    return range;
}

std::optional<TextDocument::Range> TextDocument::redo()
{
    if (d->redoSteps.empty())
        return std::nullopt;
    Step step = std::move(d->redoSteps.back());
    d->redoSteps.pop_back();
    d->openRun = EditKind::Other;
    d->stepOpen = false;
    std::optional<Range> range;
    // Forwards this time, with each record applied just as it was first made.
    for (const Record &change : step.records)
        d->replay(change.offset, change.removedLength, change.inserted, change.insertedLength,
                  range);
    d->undoSteps.push_back(std::move(step));
    return range;
}

void TextDocument::clearHistory()
{
    d->undoSteps.clear();
    d->redoSteps.clear();
    // Must go together with undoSteps: a run left open would make the next typed letter look for a
    // last step that is gone.
    d->openRun = EditKind::Other;
    d->stepOpen = false;
}

int TextDocument::addChangeListener(ChangeListener listener)
{
    const int id = d->nextListenerId++;
    d->listeners.emplace_back(id, std::move(listener));
    return id;
}

int TextDocument::addBeforeChangeListener(ChangeListener listener)
{
    const int id = d->nextListenerId++;
    d->beforeListeners.emplace_back(id, std::move(listener));
    return id;
}

void TextDocument::removeChangeListener(int id)
{
    // Both lists are searched, as the id does not tell which one it came from; an unknown id
    // changes nothing.
    const auto matches = [id](const auto &entry) { return entry.first == id; };
    std::erase_if(d->listeners, matches);
    std::erase_if(d->beforeListeners, matches);
}

quint64 TextDocument::revision() const
{
    return d->revision;
}

qint64 TextDocument::length() const
{
    return d->bytesOf(d->root);
}

qint64 TextDocument::lineCount() const
{
    // A text without breaks, even an empty one, is one line.
    return d->sumOf(d->root).breaks + 1;
}

qint64 TextDocument::lineStart(qint64 line) const
{
    // Lines count from 0, so line n starts just after the n-th break. A line out of range gives
    // the first or the last one.
    line = std::clamp<qint64>(line, 0, lineCount() - 1);
    if (line == 0)
        return 0;
    // The piece that holds the line's break, then the break within it.
    qint64 offset = 0;
    qint32 t = d->root;
    while (t >= 0) {
        const Node &node = d->nodeAt(t);
        const Counts &left = d->sumOf(node.left);
        if (line <= left.breaks) {
            t = node.left;
            continue;
        }
        line -= left.breaks;
        offset += left.bytes;
        if (line <= node.own.breaks)
            break;
        line -= node.own.breaks;
        offset += node.own.bytes;
        t = node.right;
    }
    const Node &node = d->nodeAt(t);
    return offset + ByteCounting::breakEnd(d->dataOf(node.slice), node.slice.length, line);
}

qint64 TextDocument::lineOf(qint64 offset) const
{
    if (offset >= length())
        return lineCount() - 1;
    if (offset <= 0)
        return 0;
    Counts before;
    const qint32 t = d->find(offset, before);
    const Node &node = d->nodeAt(t);
    const uchar *const bytes = d->dataOf(node.slice);
    // Counting up to the start of the character leaves out the CR of a CR LF
    // that the offset splits: its break ends after the LF.
    const qint64 at = characterStartIn(bytes, node.slice.length, offset - before.bytes);
    return before.breaks + ByteCounting::count(bytes, at).breaks;
}

qint64 TextDocument::nextLineStart(qint64 offset) const
{
    const qint64 line = lineOf(offset);
    // On the last line there is no next one, and the end of the text is returned.
    return line + 1 < lineCount() ? lineStart(line + 1) : length();
}

bool TextDocument::isCrLfAt(qint64 offset) const
{
    if (offset < 0 || offset + 1 >= length())
        return false;
    Counts before;
    const Node &node = d->nodeAt(d->find(offset, before));
    const uchar *const bytes = d->dataOf(node.slice);
    const qint64 at = offset - before.bytes;
    // No piece ends between the CR and the LF of a CR LF.
    return bytes[at] == '\r' && at + 1 < node.slice.length && bytes[at + 1] == '\n';
}

qint64 TextDocument::characterStart(qint64 offset) const
{
    if (offset <= 0 || offset >= length())
        return std::clamp<qint64>(offset, 0, length());
    Counts before;
    const Node &node = d->nodeAt(d->find(offset, before));
    // No piece boundary cuts a character, so the piece holds all of it.
    return before.bytes +
           characterStartIn(d->dataOf(node.slice), node.slice.length, offset - before.bytes);
}

bool TextDocument::cutsCharacter(qint64 offset) const
{
    return offset > 0 && offset < length() && characterStart(offset) != offset;
}

qint64 TextDocument::utf16Of(qint64 offset) const
{
    if (offset >= length())
        return utf16Length();
    if (offset <= 0)
        return 0;
    Counts before;
    const qint32 t = d->find(offset, before);
    const Node &node = d->nodeAt(t);
    qint64 at = offset - before.bytes;
    const uchar *const bytes = d->dataOf(node.slice);
    // Only UTF-8 sequences matter here, since a CR and an LF are one unit each: in "a\r\n", offset
    // 2 gives 2 units. An offset inside a sequence gives the units before it.
    if (const auto cut = sequenceAcross(bytes, bytes + node.slice.length, bytes + at))
        at = cut->from;
    return before.utf16 + ByteCounting::count(bytes, at).utf16;
}

qint64 TextDocument::offsetOfUtf16(qint64 position) const
{
    if (position <= 0)
        return 0;
    if (position >= utf16Length())
        return length();
    qint64 offset = 0;
    qint32 t = d->root;
    while (t >= 0) {
        const Node &node = d->nodeAt(t);
        const Counts &left = d->sumOf(node.left);
        // Strictly less, unlike in lineStart(), as units count from 0: with 4 units on the left,
        // position 4 is the first unit of this piece.
        if (position < left.utf16) {
            t = node.left;
            continue;
        }
        position -= left.utf16;
        offset += left.bytes;
        if (position < node.own.utf16)
            break;
        position -= node.own.utf16;
        offset += node.own.bytes;
        t = node.right;
    }
    const Node &node = d->nodeAt(t);
    return offset +
           ByteCounting::offsetAfterUnits(d->dataOf(node.slice), node.slice.length, position);
}

qint64 TextDocument::utf16Length() const
{
    return d->sumOf(d->root).utf16;
}

bool TextDocument::isPlainAscii(qint64 from, qint64 to) const
{
    // The range is clipped to the text, and an empty or reversed one counts as plain.
    from = std::max<qint64>(from, 0);
    to = std::min(to, length());
    return d->isPlain(d->root, 0, from, to);
}

void TextDocument::forEachChunk(qint64 from, qint64 to,
                                const std::function<bool(QByteArrayView)> &chunk) const
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, length());
    d->forEach(d->root, 0, from, to, chunk);
}

std::vector<QByteArrayView> TextDocument::chunks() const
{
    // The views point into the buffers and copy nothing. Edits leave those bytes where they are,
    // but load() drops them.
    std::vector<QByteArrayView> views;
    views.reserve(size_t(pieceCount()));
    d->forEach(d->root, 0, 0, length(), [&views](QByteArrayView view) {
        views.push_back(view);
        return true;
    });
    return views;
}

QByteArray TextDocument::bytes(qint64 from, qint64 to) const
{
    QByteArray result;
    // The size is worked out from the clipped range and kept from going negative when to lies
    // before from.
    result.reserve(std::max<qint64>(0, std::min(to, length()) - std::max<qint64>(from, 0)));
    forEachChunk(from, to, [&result](QByteArrayView chunk) {
        result.append(chunk);
        return true;
    });
    return result;
}

QByteArray TextDocument::checkInvariants() const
{
    // The root has no parent, so it is measured against the highest rank there is, which none can
    // exceed.
    QByteArray failure = d->check(d->root, 0xFFFFFFFFu);
    if (!failure.isEmpty())
        return failure;
    // No boundary between two pieces cuts a character.
    qint64 offset = 0;
    bool cutFound = false;
    d->forEach(d->root, 0, 0, length(), [&](QByteArrayView piece) {
        if (offset > 0) {
            const QByteArray around = bytes(std::max<qint64>(0, offset - 3), offset + 3);
            const auto *window = reinterpret_cast<const uchar *>(around.constData());
            // The boundary's place in the window: 3, or the offset itself when fewer bytes come
            // before it.
            const qint64 at = std::min<qint64>(offset, 3);
            cutFound = characterAcross(window, window + around.size(), window + at).has_value();
        }
        // After a cut is found the offset stays where it is, so that the message names the right
        // boundary.
        if (!cutFound)
            offset += piece.size();
        return !cutFound;
    });
    if (cutFound)
        return "a piece boundary cuts a character at " + QByteArray::number(offset);
    // Counting the text in one run, without regard to pieces, shows whether the sums of the pieces
    // really add up to it.
    if (!(ByteCounting::count(text()) == d->sumOf(d->root)))
        return "the root's sums differ from the whole text";
    return {};
}

qint64 TextDocument::pieceCount() const
{
    // Between edits each slot is either in the tree or on the free list, so the difference is the
    // number of pieces.
    return qint64(d->nodes.size() - d->freeNodes.size());
}
