// The script save and the script load: the two operations that move the whole
// editor text to a named file and back.
#pragma once

#include <QByteArray>

class ScriptMemo;

// Writes the whole editor text to the named file, byte for byte.
void scriptSave(ScriptMemo &memo, const QByteArray &fileName);
// Replaces the whole editor text with the named file's content, every line
// break made CR LF; an equal text leaves the editor untouched.
void scriptLoad(ScriptMemo &memo, const QByteArray &fileName);
