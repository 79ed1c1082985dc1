#pragma once
// The programmer window: shows the programmer logic's fields, forwards the
// clicks to it and gives it the file chooser, message boxes and progress bar.

#include <QDialog>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app/control_panel.h"
#include "core/programmer/programmer_panel.h"
#include "core/sdk/capture_sdk.h"

namespace Ui {
class dlgPrg;
}

class dlgPrg : public QDialog, public vexlo::programmer::ProgrammerView {
  Q_OBJECT

 public:
  // owner: the main panel, whose board selector and link the dialog uses.
  dlgPrg(vexlo::app::ControlPanel& owner, vexlo::sdk::TwHandle deviceHandle, std::int32_t deviceIndex,
         QWidget* parent = nullptr);
  ~dlgPrg() override;

  // Opens the GPIO block and puts the MCU into programming mode. False when
  // the block did not open: the message has been shown and the dialog ended.
  bool Start();

  const vexlo::programmer::ProgrammerPanel& panel() const { return m_panel; }

  // ProgrammerView
  void WriteFields() override;
  void ShowMessage(const std::string& text) override;
  std::optional<std::filesystem::path> ChooseHexFile() override;
  bool Confirm(const std::string& question) override;
  void SetFileButtonsEnabled(bool enabled) override;
  void SetProgressRange(std::int32_t maximum) override;
  void SetProgress(std::int32_t position) override;
  void EndDialog() override;

 public slots:
  // Enter must not end the dialog.
  void accept() override;
  // Escape, the close box and "Cancel" let the MCU go before the dialog ends.
  void reject() override;

 private:
  std::unique_ptr<Ui::dlgPrg> m_ui;
  // Declared after the widgets, so destroyed before them: its destructor lets
  // the MCU go while the view is still whole.
  vexlo::programmer::ProgrammerPanel m_panel;
  bool m_ending = false;
};
