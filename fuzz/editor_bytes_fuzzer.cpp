// The editor's byte <-> widget text mapping. Any bytes mapped to the widget
// and back must give the same bytes with only their line breaks normalised,
// and the counting functions must agree with what the mapping builds. The
// same input read as UTF-16 stands for a widget text: its bytes must survive
// a further round trip in the same way.
#include <editor/EditorBytes.h>
#include <script/ScriptFile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "editor_bytes oracle failed: %s\n", what);
        std::abort();
    }
}

// Bytes through the widget form and back, with every check that applies.
void checkBytes(QByteArrayView bytes)
{
    const QString display = EditorBytes::toDisplay(bytes);
    require(display.size() <= bytes.size(), "widget text longer than its bytes");
    require(EditorBytes::displayLength(bytes) == display.size(),
            "displayLength differs from toDisplay");
    require(EditorBytes::byteLength(display) == EditorBytes::fromDisplay(display).size(),
            "byteLength differs from fromDisplay");
    require(EditorBytes::fromDisplay(display) == ScriptFile::normaliseLineBreaks(bytes),
            "bytes changed on the way through the widget form");
    // The widget never sees a raw CR or a zero character.
    require(!display.contains(QLatin1Char('\r')) && !display.contains(QChar(0)),
            "CR or zero character reached the widget text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkBytes(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));

    // The input as UTF-16 units (copied: the buffer need not be aligned).
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    const QStringView widgetText(units.data(), qsizetype(units.size()));

    const QByteArray bytes = EditorBytes::fromDisplay(widgetText);
    require(EditorBytes::byteLength(widgetText) == bytes.size(),
            "byteLength differs from fromDisplay");
    checkBytes(bytes);

    // Typed or pasted text stands for its own UTF-8 bytes.
    const QByteArray typedBytes = widgetText.toUtf8();
    require(EditorBytes::fromDisplay(EditorBytes::fromUserText(widgetText)) ==
                ScriptFile::normaliseLineBreaks(typedBytes),
            "typed text does not give its own bytes");
    return 0;
}
