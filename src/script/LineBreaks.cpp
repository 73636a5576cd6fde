// The load's line-break normalisation.
#include "LineBreaks.h"
#include "ScriptFile.h"

#include <cstring>

namespace ScriptFile {
namespace {

qsizetype breaksToWiden(QByteArrayView bytes)
{
    qsizetype count = 0;
    LineBreaks::scan(
        bytes, [](const char *, const char *) {}, [&count](bool crLf) { count += crLf ? 0 : 1; });
    return count;
}

QByteArray normalised(QByteArrayView bytes, qsizetype added)
{
    QByteArray result(bytes.size() + added, Qt::Uninitialized);
    char *out = result.data();
    LineBreaks::scan(
        bytes,
        [&out](const char *from, const char *to) {
            std::memcpy(out, from, size_t(to - from));
            out += to - from;
        },
        [&out](bool) {
            *out++ = '\r';
            *out++ = '\n';
        });
    return result;
}

} // namespace

QByteArray normaliseLineBreaks(QByteArrayView bytes)
{
    const qsizetype added = breaksToWiden(bytes);
    return added == 0 ? bytes.toByteArray() : normalised(bytes, added);
}

QByteArray normaliseLineBreaks(const QByteArray &bytes)
{
    const qsizetype added = breaksToWiden(bytes);
    return added == 0 ? bytes : normalised(bytes, added);
}

} // namespace ScriptFile
