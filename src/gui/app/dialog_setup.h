#pragma once
// Set-up steps the program's windows share.

class QLabel;
class QWidget;

namespace vexlo::gui {

// Enter must never press a button: none of the window's buttons is a default one.
void ClearDefaultButtons(QWidget& window);

// Puts the info label in a box of the fixed font, `columns` characters wide
// and `lines` high, that scrolls what does not fit: results come and go
// without the window jumping, and no line of them is ever broken.
void SetUpInfoBox(QLabel& info, int columns, int lines);

}  // namespace vexlo::gui
