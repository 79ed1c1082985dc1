#pragma once
// The audio evaluation window: shows the evaluation logic's members, forwards
// the clicks to it, gives it message boxes and the file chooser, and wakes the
// UI thread for each packet a capture hands over.

#include <QDialog>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/control_panel.h"
#include "core/audio/audio_eval.h"
#include "core/handover/packet_handover.h"
#include "core/sdk/capture_sdk.h"

namespace Ui {
class dlgAudioEval;
}

class dlgAudioEval : public QDialog,
                     public vexlo::audio::AudioEvalView,
                     public vexlo::handover::PacketHandOver::Waker {
  Q_OBJECT

 public:
  // owner: the main panel, whose board selector and link the window uses.
  dlgAudioEval(vexlo::app::ControlPanel& owner, vexlo::sdk::TwHandle deviceHandle, QWidget* parent = nullptr);
  ~dlgAudioEval() override;

  // Reads the device and its first channel. False when the window cannot
  // work: the message has been shown and the window ended.
  bool Start();

  vexlo::audio::AudioEval& eval() { return m_eval; }
  const vexlo::audio::AudioEval& eval() const { return m_eval; }

  // AudioEvalView
  void ReadFields() override;
  void WriteFields() override;
  void ShowMessage(const std::string& text) override;
  void EndDialog() override;
  std::optional<std::filesystem::path> ChooseWaveFile() override;
  void RunTestAllDialog() override;
  void RunAnalysisDialog() override;

  // PacketHandOver::Waker, on an SDK thread.
  void Wake() override;

 public slots:
  // Enter must not end the window.
  void accept() override;
  // Escape, the close box and "Cancel" stop a capture and let the channel
  // and the board selector go before the window ends.
  void reject() override;

 private:
  void ConnectControls();
  // The figures a capture changes with every packet: the info text,
  // packets, drops, jitter, time and level.
  void WriteFigures();

  // The board's SDK, for the all-channel test and analysis windows.
  vexlo::sdk::CaptureSdk& m_sdk;
  std::unique_ptr<Ui::dlgAudioEval> m_ui;
  // What the controls show, so that the packet path sets only what changed.
  std::vector<std::string> m_shownChannels;
  std::filesystem::path m_shownPath;
  bool m_ending = false;
  // During a capture the figures are shown at most every kFiguresMs: a
  // label that changes thousands of times a second costs a text layout and
  // a paint each time, more than the rest of the packet's work, and no
  // screen shows it faster anyway.
  QTimer m_figuresTimer;
  // Declared after everything the view functions use, so destroyed first:
  // its destructor stops a capture and reads and writes the fields while
  // they are whole.
  vexlo::audio::AudioEval m_eval;
};
