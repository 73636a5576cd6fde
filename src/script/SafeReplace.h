// The crash-safe replacement of a file's content, the heart of the script save.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace SafeReplace {

// Makes the named file (a valid, non-empty name) hold exactly the text, with
// the guarantees ScriptFile::write promises.
void replaceContent(const QByteArray &name, QByteArrayView text);

} // namespace SafeReplace
