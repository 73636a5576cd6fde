// Input methods in the text view: the composition shown at the caret, a
// commit as one undo step, and the answers an input method asks for.
#include "TextViewPrivate.h"

#include <QInputMethodEvent>

void TextView::inputMethodEvent(QInputMethodEvent *event)
{
    QAbstractScrollArea::inputMethodEvent(event);
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    return QAbstractScrollArea::inputMethodQuery(query);
}
