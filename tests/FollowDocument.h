// Hands a wrap map every change of its document, for the tests, fuzzers and
// benchmarks that build a map without a view: the view calls the map itself,
// first in its own after-change path, and so must whoever else owns a map.
#pragma once

#include <editor/layout/WrapMap.h>
#include <editor/text/TextDocument.h>

// Declare it after the map, so that it stops following before the map goes:
//     WrapMap map(document, metrics, width);
//     FollowDocument follow(document, map);
class FollowDocument
{
public:
    FollowDocument(TextDocument &document, WrapMap &map)
        : m_document(document),
          m_id(document.addChangeListener(
              [&map](const TextDocument::Change &change) { map.applyChange(change); }))
    {
    }
    ~FollowDocument() { m_document.removeChangeListener(m_id); }
    FollowDocument(const FollowDocument &) = delete;
    FollowDocument &operator=(const FollowDocument &) = delete;

private:
    TextDocument &m_document;
    int m_id;
};
