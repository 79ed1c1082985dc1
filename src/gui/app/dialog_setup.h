#pragma once
// Set-up steps the program's windows share.

#include <filesystem>
#include <optional>

class QLabel;
class QWidget;

namespace vexlo::gui {

// Enter must never press a button: none of the window's buttons is a default one.
void ClearDefaultButtons(QWidget& window);

// Puts the info label in a box of the fixed font, `columns` characters wide
// and `lines` high, that scrolls what does not fit: results come and go
// without the window jumping, and no line of them is ever broken.
void SetUpInfoBox(QLabel& info, int columns, int lines);

enum class FileChoice { kOpenExisting, kSave };

// A file chosen in the system's file window: one that exists, to open, or
// one to save to (an existing one confirmed first, `defaultSuffix` added to
// a name without one). Nothing when the user cancels.
std::optional<std::filesystem::path> ChooseFile(QWidget& parent, FileChoice kind, const char* filter,
                                                const char* defaultSuffix = nullptr);

}  // namespace vexlo::gui
