// What a screen reader reads and edits of a text view: role EditableText,
// the text, the caret and the selection in UTF-16 positions over the whole
// text, and events that carry only what changed.
#pragma once

class TextView;

namespace TextViewAccessibility {

// Called once by each view's constructor: makes the view reachable through
// Qt's accessibility and sends its events from then on. Costs nothing
// while no assistive technology listens.
void attach(TextView &view);

} // namespace TextViewAccessibility
