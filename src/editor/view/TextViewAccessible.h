// What a screen reader reads and edits of a text view: role EditableText,
// the text, the caret and the selection in UTF-16 positions over the whole
// text, through the view's public interface.
#pragma once

namespace TextViewAccessibility {

// Makes every text view reachable through Qt's accessibility; the program
// calls it once at start, before any assistive technology asks. Costs
// nothing while none listens.
void install();

} // namespace TextViewAccessibility
