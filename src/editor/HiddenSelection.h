// An edit control's selection shown only while the control has the focus, as
// the platform's edit controls do.
#pragma once

class QWidget;

// Hides the editor's selection whenever it has no focus, also after a change
// of palette or style.
void hideSelectionWhenUnfocused(QWidget *editor);
