#pragma once
// The programmer dialog's logic: it holds the selected board's MCU in
// programming mode while it is open, loads a HEX file, compares the flash
// with it and programs it. The window binds one struct, Fields(); the
// device, its GPIO block and the loaded image stay with the logic.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/mcu/board_session.h"
#include "core/programmer/hex_image.h"
#include "core/programmer/mcu_isp.h"

namespace vexlo::programmer {

inline constexpr const char* kCaption = "Programing MCU";
inline constexpr const char* kHexFilter = "HEX file(*.hex)";
inline constexpr const char* kGpioOpenError = "GPIO open ERROR\nContinue not possible";
inline constexpr const char* kGpioError = "GPIO ERROR";
// Programming refuses an image with no data (erasing the flash for nothing
// would lose the firmware there), and asks before programming a file with
// no end-of-file record, which may have been cut off.
inline constexpr const char* kNothingToProgram = "The HEX file holds no data: nothing to program";
inline constexpr const char* kNoEndRecord =
    "The HEX file has no end-of-file record: it may be cut off.\nProgram it anyway?";

// The dialog's text fields, in the order of their binding. The logic writes
// them and the view shows them; the dialog reads nothing back. Its two check
// boxes show Hex().loaded and ProgModeOk().
struct ProgrammerPanelFields {
  // The info box: the last step's outcome (programming mode, the file's load,
  // the compare, the programming) or what went wrong.
  std::string info;
  // The HEX file selected or loaded last; emptied when a selection is cancelled.
  std::filesystem::path filePath;
};

class ProgrammerView {
 public:
  virtual ~ProgrammerView() = default;
  // Fields(), Hex().loaded and ProgModeOk() to the controls, shown at once
  // (the work blocks the UI thread).
  virtual void WriteFields() = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // The open-file dialog for "*.hex"; empty when the user cancelled.
  virtual std::optional<std::filesystem::path> ChooseHexFile() = 0;
  // A warning with Yes and No; true for Yes.
  virtual bool Confirm(const std::string& question) = 0;
  virtual void SetFileButtonsEnabled(bool enabled) = 0;  // FileCompare and ProgMCU
  virtual void SetProgressRange(std::int32_t maximum) = 0;
  virtual void SetProgress(std::int32_t position) = 0;
  virtual void EndDialog() = 0;
};

class ProgrammerPanel final : public IspReport {
 public:
  ProgrammerPanel(mcu::BoardSession& owner, sdk::TwHandle deviceHandle, std::int32_t deviceIndex,
                  ProgrammerView& view);
  ~ProgrammerPanel() override;

  // Locks the board selector, opens the GPIO block and enters programming
  // mode. False when the block did not open and the dialog has ended.
  bool OnInitDialog();
  // Releases what the dialog holds, then ends it.
  void OnCancel();
  void OnFileSelect();
  // The file selection's work for a given path (the CLI's way in).
  HexLoadResult LoadHex(const std::filesystem::path& file);
  bool OnFileCompare();
  bool OnProgram();

  ProgrammerPanelFields& Fields() { return m_fields; }
  const ProgrammerPanelFields& Fields() const { return m_fields; }
  // The image of the last file that opened; `loaded` once one was read whole.
  const HexImage& Hex() const { return m_hex; }
  bool FileButtonsEnabled() const { return m_buttonsEnabled; }
  bool ProgModeOk() const { return m_isp != nullptr && m_isp->progModeOk; }
  const McuIsp* Isp() const { return m_isp.get(); }

  // IspReport
  void SetInfo(const std::string& text) override { m_fields.info = text; }
  void AppendInfo(const std::string& text) override { m_fields.info += text; }
  void ShowInfo() override { m_view.WriteFields(); }
  void SetProgressRange(std::int32_t maximum) override { m_view.SetProgressRange(maximum); }
  void SetProgress(std::int32_t position) override { m_view.SetProgress(position); }

 private:
  void EnableFileButtons(bool enabled);
  // Unlocks the selector, lets the MCU run and closes the block; once.
  void Release();

  ProgrammerPanelFields m_fields;
  // The board's position in the main panel's selector, as the programming
  // texts name it, and its device.
  std::int32_t m_deviceIndex;
  sdk::TwHandle m_deviceHandle;
  // The GPIO block held while the dialog is open; 0 once released.
  sdk::TwHandle m_gpio = 0;
  HexImage m_hex;

  mcu::BoardSession& m_owner;
  ProgrammerView& m_view;
  std::unique_ptr<McuIsp> m_isp;
  bool m_buttonsEnabled = false;
  bool m_selectorLocked = false;
};

}  // namespace vexlo::programmer
