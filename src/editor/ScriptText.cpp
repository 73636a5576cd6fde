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
    explicit RepaintSuspension(ScriptMemo &memo) : m_memo(memo) { m_memo.suspendRepaint(); }
    ~RepaintSuspension() { m_memo.resumeRepaint(); }
    RepaintSuspension(const RepaintSuspension &) = delete;
    RepaintSuspension &operator=(const RepaintSuspension &) = delete;

private:
    ScriptMemo &m_memo;
};

} // namespace

void scriptSave(ScriptMemo &memo, const QByteArray &fileName)
{
    ScriptFile::write(fileName, memo.text());
}

void scriptLoad(ScriptMemo &memo, const QByteArray &fileName)
{
    QByteArray content = ScriptFile::read(fileName);
    RepaintSuspension suspension(memo);
    // The file's bytes go as soon as their normalised copy exists (they are
    // that copy when every break is a CR LF already): with the widget's own
    // copies of a large text, they would raise the peak memory.
    const QByteArray text = ScriptFile::normaliseLineBreaks(std::exchange(content, {}));
    if (text.size() == memo.textLength() && text == memo.text())
        return;
    if (!memo.setLoadedText(text))
        throw TextCapacity::exceeded();
    memo.notifyTextChanged();
}
