// The script save and the script load: the whole editor text to a named file
// and back, byte for byte.
#include "ScriptText.h"

#include "ScriptMemo.h"

#include <script/ScriptFile.h>
#include <script/TextCapacity.h>

#include <utility>

namespace {

// Repainting stays suspended while a load replaces the text, also when it fails.
class RepaintSuspension
{
public:
    explicit RepaintSuspension(ScriptMemo &memo) : m_memo(memo) { m_memo.suspendPainting(); }
    ~RepaintSuspension() { m_memo.resumePainting(); }
    RepaintSuspension(const RepaintSuspension &) = delete;
    RepaintSuspension &operator=(const RepaintSuspension &) = delete;

private:
    ScriptMemo &m_memo;
};

} // namespace

void scriptSave(ScriptMemo &memo, const QByteArray &fileName)
{
    ScriptFile::writeChunks(fileName, memo.textChunks());
}

void scriptLoad(ScriptMemo &memo, const QByteArray &fileName)
{
    QByteArray content = ScriptFile::read(fileName);
    RepaintSuspension suspension(memo);
    // The file's bytes go as soon as their normalised copy exists (they are
    // that copy when every break is a CR LF already), and the editor takes
    // that copy over: one copy of a large text at most, never two.
    QByteArray text = ScriptFile::normaliseLineBreaks(std::exchange(content, {}));
    if (memo.holds(text))
        return;
    if (!memo.setLoadedText(std::move(text)))
        throw TextCapacity::exceeded();
    memo.notifyTextChanged();
}
