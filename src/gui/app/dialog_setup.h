#pragma once
// Set-up steps the program's windows share.

class QLabel;
class QWidget;

namespace vexlo::gui {

// Enter must never press a button: none of the window's buttons is a default one.
void ClearDefaultButtons(QWidget& window);

// An info box in the fixed font, `columns` characters wide and `lines` high,
// wrapping long lines: results come and go without the window jumping.
void SetUpInfoBox(QLabel& info, int columns, int lines);

}  // namespace vexlo::gui
