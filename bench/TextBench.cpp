// The byte document's benchmarks, one document per process so that the
// memory high-water mark belongs to that document alone:
//
//   orvo_bench_text load FILE document|read
//       reads FILE through the script read and, for "document", loads the
//       bytes into the document (the index); prints load_ms, the memory before
//       (rss_before_kb), at its peak (hwm_kb), and text_bytes; then, apart,
//       how long the line-break normalisation of a script load takes on the
//       same bytes (normalise_ms);
//   orvo_bench_text edits FILE COUNT
//       COUNT random single-byte edits (inserts and erases taking turns, each
//       its own undo step): edit_us per edit;
//   orvo_bench_text lookups FILE COUNT
//       line_of_us, line_start_us, utf16_of_us and offset_of_utf16_us per
//       look-up at random places;
//   orvo_bench_text save FILE OUT
//       makes 1,000 scattered edits, then saves the document to OUT through
//       the script save (save_ms) and, in turns with it, replaces OUT by hand
//       with the same bytes: temporary file, write, fsync, rename, folder
//       fsync (bare_ms). Each the median of five.
#include "BareReplace.h"
#include "Idle.h"
#include "Report.h"

#include <editor/text/TextDocument.h>
#include <script/ScriptFile.h>

#include <QByteArray>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Bench::median;
using Bench::milliseconds;
using Bench::print;

[[noreturn]] void fail(const char *message)
{
    std::fprintf(stderr, "orvo_bench_text: %s\n", message);
    std::exit(2);
}

void loadInto(TextDocument &document, const QByteArray &file)
{
    if (!document.load(ScriptFile::readText(file)))
        fail("the file passes the capacity");
}

void load(const QByteArray &file, bool intoDocument)
{
    const qint64 rssBefore = Bench::statusKb("VmRSS");
    TextDocument document;
    qint64 textBytes = 0;
    const qint64 start = Bench::nowNs();
    if (intoDocument) {
        if (!document.load(ScriptFile::readText(file)))
            fail("the file passes the capacity");
        textBytes = document.length();
    } else {
        textBytes = ScriptFile::read(file).size();
    }
    const qint64 end = Bench::nowNs();
    print("load_ms", double(end - start) / 1e6);
    print("rss_before_kb", double(rssBefore));
    print("hwm_kb", double(Bench::statusKb("VmHWM")));
    print("text_bytes", double(textBytes));
    if (!intoDocument)
        return;
    const QByteArray bytes = document.text();
    const qint64 normaliseStart = Bench::nowNs();
    const QByteArray normalised = ScriptFile::normaliseLineBreaks(bytes);
    print("normalise_ms", double(Bench::nowNs() - normaliseStart) / 1e6);
    if (normalised.size() != bytes.size())
        fail("the loaded text has breaks other than CR LF");
}

void edits(const QByteArray &file, int count)
{
    TextDocument document;
    loadInto(document, file);
    QRandomGenerator random(7);
    const qint64 start = Bench::nowNs();
    for (int i = 0; i < count; ++i) {
        const qint64 length = document.length();
        if (i % 2 == 0)
            document.insert(qint64(random.bounded(quint64(length + 1))), "x");
        else
            document.erase(qint64(random.bounded(quint64(length))), 1);
    }
    print("edit_us", double(Bench::nowNs() - start) / 1e3 / count);
}

template <typename Call> double microsecondsPerCall(int count, Call call)
{
    QRandomGenerator random(11);
    const qint64 start = Bench::nowNs();
    qint64 sink = 0;
    for (int i = 0; i < count; ++i)
        sink += call(random);
    const double result = double(Bench::nowNs() - start) / 1e3 / count;
    if (sink == -1)
        std::puts("");
    return result;
}

void lookups(const QByteArray &file, int count)
{
    TextDocument document;
    loadInto(document, file);
    const auto below = [](QRandomGenerator &random, qint64 limit) {
        return qint64(random.bounded(quint64(limit)));
    };
    const qint64 length = document.length() + 1;
    const qint64 lines = document.lineCount();
    const qint64 units = document.utf16Length() + 1;
    print("line_of_us", microsecondsPerCall(count, [&](QRandomGenerator &random) {
              return document.lineOf(below(random, length));
          }));
    print("line_start_us", microsecondsPerCall(count, [&](QRandomGenerator &random) {
              return document.lineStart(below(random, lines));
          }));
    print("utf16_of_us", microsecondsPerCall(count, [&](QRandomGenerator &random) {
              return document.utf16Of(below(random, length));
          }));
    print("offset_of_utf16_us", microsecondsPerCall(count, [&](QRandomGenerator &random) {
              return document.offsetOfUtf16(below(random, units));
          }));
}

void save(const QByteArray &file, const QByteArray &out)
{
    TextDocument document;
    loadInto(document, file);
    QRandomGenerator random(13);
    for (int i = 0; i < 1000; ++i) {
        const qint64 offset = qint64(random.bounded(quint64(document.length())));
        if (i % 2 == 0)
            document.insert(offset, "y");
        else
            document.erase(offset, 1);
    }
    const QByteArray bytes = document.text();
    std::vector<double> saves;
    std::vector<double> bare;
    for (int round = 0; round < 5; ++round) {
        qint64 start = Bench::nowNs();
        if (!Bench::replaceBare(out, bytes))
            fail("cannot replace the file by hand");
        bare.push_back(double(Bench::nowNs() - start) / 1e6);
        start = Bench::nowNs();
        ScriptFile::writeChunks(out, document.chunks());
        saves.push_back(double(Bench::nowNs() - start) / 1e6);
    }
    print("save_ms", median(saves));
    print("bare_ms", median(bare));
    print("pieces", double(document.pieceCount()));
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray command = argc >= 2 ? argv[1] : "";
    if (command == "load" && argc == 4)
        load(argv[2], qstrcmp(argv[3], "document") == 0);
    else if (command == "edits" && argc == 4)
        edits(argv[2], std::atoi(argv[3]));
    else if (command == "lookups" && argc == 4)
        lookups(argv[2], std::atoi(argv[3]));
    else if (command == "save" && argc == 4)
        save(argv[2], argv[3]);
    else
        fail("usage: load FILE document|read | edits FILE COUNT | lookups FILE COUNT | "
             "save FILE OUT");
    return 0;
}
