#pragma once
// The programmer dialog's logic: it holds the selected board's MCU in
// programming mode while it is open, loads a HEX file, compares the flash
// with it and programs it.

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

class ProgrammerView {
 public:
  virtual ~ProgrammerView() = default;
  // Members to the controls, shown at once (the work blocks the UI thread).
  virtual void WriteFields() = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // The open-file dialog for "*.hex"; empty when the user cancelled.
  virtual std::optional<std::filesystem::path> ChooseHexFile() = 0;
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

  bool FileButtonsEnabled() const { return m_buttonsEnabled; }
  bool ProgModeOk() const { return m_isp != nullptr && m_isp->progModeOk; }
  const McuIsp* Isp() const { return m_isp.get(); }

  // IspReport
  void SetInfo(const std::string& text) override { m_info = text; }
  void AppendInfo(const std::string& text) override { m_info += text; }
  void ShowInfo() override { m_view.WriteFields(); }
  void SetProgressRange(std::int32_t maximum) override { m_view.SetProgressRange(maximum); }
  void SetProgress(std::int32_t position) override { m_view.SetProgress(position); }

  std::int32_t m_deviceIndex;
  sdk::TwHandle m_deviceHandle;
  sdk::TwHandle m_gpio = 0;
  std::string m_info;
  std::filesystem::path m_filePath;
  HexImage m_hex;

 private:
  void EnableFileButtons(bool enabled);
  // Unlocks the selector, lets the MCU run and closes the block; once.
  void Release();

  mcu::BoardSession& m_owner;
  ProgrammerView& m_view;
  std::unique_ptr<McuIsp> m_isp;
  bool m_buttonsEnabled = false;
  bool m_selectorLocked = false;
};

}  // namespace vexlo::programmer
