// An edit control's selection shown only while the control has the focus.
#include "HiddenSelection.h"

#include <QEvent>
#include <QWidget>

namespace {

// Qt's text widgets draw the selection in the inactive colours while they have
// no focus; making those invisible hides the selection until the focus is back.
void applyTo(QWidget *editor)
{
    QPalette colours = editor->palette();
    const QBrush none(Qt::transparent);
    const QBrush text = colours.brush(QPalette::Inactive, QPalette::Text);
    if (colours.brush(QPalette::Inactive, QPalette::Highlight) == none &&
        colours.brush(QPalette::Inactive, QPalette::HighlightedText) == text)
        return;
    colours.setBrush(QPalette::Inactive, QPalette::Highlight, none);
    colours.setBrush(QPalette::Inactive, QPalette::HighlightedText, text);
    editor->setPalette(colours);
}

class SelectionHider : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
            applyTo(static_cast<QWidget *>(watched));
        return false;
    }
};

} // namespace

void hideSelectionWhenUnfocused(QWidget *editor)
{
    applyTo(editor);
    editor->installEventFilter(new SelectionHider(editor));
}
