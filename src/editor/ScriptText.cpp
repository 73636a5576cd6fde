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
    // The file's bytes are normalised as they are read, into the one buffer
    // that the editor then takes over: the text never exists twice.
    LoadedText text = ScriptFile::readText(fileName);
    RepaintSuspension suspension(memo);
    if (memo.holds(text.bytes()))
        return;
    if (!memo.setLoadedText(std::move(text)))
        throw TextCapacity::exceeded();
    memo.notifyTextChanged();
}
