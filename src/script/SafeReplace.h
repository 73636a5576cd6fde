// The crash-safe replacement of a file's content, the heart of the script save.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <span>

namespace SafeReplace {

// Makes the named file (a valid, non-empty name) hold exactly the chunks, one
// after the other, with the guarantees ScriptFile::write promises.
void replaceContent(const QByteArray &name, std::span<const QByteArrayView> chunks);

} // namespace SafeReplace
