/*
 * Implements four view interfaces with bodies that return at once and leave the logic's fields
 * untouched; where a view must answer, it answers as a user who declines: no file, no
 * confirmation.
 */
#pragma once
// Views that show nothing, for running the windows' logic without a window:
// the CLI, the benchmarks and the tests. Override what a user needs to see.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app/panel_view.h"
#include "core/audio/all_chan_test.h"
#include "core/audio/audio_eval.h"
#include "core/programmer/programmer_panel.h"

namespace vexlo::app {

class NullPanelView : public ControlPanelView {
 public:
  // Values a caller puts into ControlPanel's Fields() before a handler therefore stand, as no
  // control overwrites them.
  void ReadFields() override {}
  void WriteFields() override {}
  // DiscoverBoards reports a failed start-up only through here and RequestCancel, so without an
  // override the sign left is SdkOpen() reading 0.
  void ShowMessage(const std::string&) override {}
  void RequestCancel() override {}
  void SetBoardSelectorEnabled(bool) override {}
  void RunAudioDialog(sdk::TwHandle) override {}
  void RunProgrammerDialog(sdk::TwHandle, std::int32_t) override {}
};

class NullProgrammerView : public programmer::ProgrammerView {
 public:
  void WriteFields() override {}
  void ShowMessage(const std::string&) override {}
  std::optional<std::filesystem::path> ChooseHexFile() override { return std::nullopt; }
  // Override this to return true when a run has to get past a confirmation.
  bool Confirm(const std::string&) override { return false; }
  void SetFileButtonsEnabled(bool) override {}
  void SetProgressRange(std::int32_t) override {}
  void SetProgress(std::int32_t) override {}
  void EndDialog() override {}
};

class NullEvalView : public audio::AudioEvalView {
 public:
  void ReadFields() override {}
  void WriteFields() override {}
  void ShowMessage(const std::string&) override {}
  void EndDialog() override {}
  // The empty optional stands for a dialog closed without a choice.
  std::optional<std::filesystem::path> ChooseWaveFile() override { return std::nullopt; }
  void RunTestAllDialog() override {}
  void RunAnalysisDialog() override {}
};

class NullTestView : public audio::AllChanTestView {
 public:
  void ReadFields() override {}
  void WriteFields() override {}
  void EndDialog() override {}
};

}  // namespace vexlo::app
