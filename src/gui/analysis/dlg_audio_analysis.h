#pragma once
// The analysis window: shows the analysis logic's members (the live
// spectrum, the table of every channel's figures, the crosstalk map),
// forwards the clicks to it, gives it message boxes and file choosers, asks
// for a spectrum some fifteen times a second, and wakes the UI thread when
// the captures or the window's own thread have something for it.

#include <QDialog>
#include <QTimer>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/analysis_window.h"
#include "core/audio/audio_eval.h"
#include "core/handover/packet_handover.h"
#include "core/sdk/capture_sdk.h"

namespace Ui {
class dlgAudioAnalysis;
}

class dlgAudioAnalysis : public QDialog,
                         public vexlo::audio::AnalysisWindowView,
                         public vexlo::handover::PacketHandOver::Waker {
  Q_OBJECT

 public:
  // How often a spectrum is asked for: fifteen times a second, so that a
  // busy machine still shows ten.
  static constexpr int kRefreshMs = 66;

  // owner: the audio window's logic, whose capture the spectrum follows.
  dlgAudioAnalysis(vexlo::audio::AudioEval& owner, vexlo::sdk::CaptureSdk& sdk, QWidget* parent = nullptr);
  ~dlgAudioAnalysis() override;

  // Fills the controls, starts the live spectrum and its timer.
  void Start();

  vexlo::audio::AnalysisWindow& logic() { return m_logic; }
  const vexlo::audio::AnalysisWindow& logic() const { return m_logic; }

  // AnalysisWindowView
  void ReadFields() override;
  void WriteFields() override;
  void ShowSpectrum() override;
  void ShowMessage(const std::string& text) override;
  std::optional<std::filesystem::path> ChooseLimitsFile() override;
  std::optional<std::filesystem::path> ChooseReportFile() override;
  void EndDialog() override;

  // PacketHandOver::Waker, on the SDK's threads and the window's own.
  void Wake() override;

 public slots:
  // Enter must not end the window.
  void accept() override;
  // Escape, the close box and "Close" stop what the window runs before it ends.
  void reject() override;

 private:
  void SetUpTable();
  void ConnectControls();
  void WriteTable();

  std::unique_ptr<Ui::dlgAudioAnalysis> m_ui;
  // What the controls show, so that a write sets only what changed.
  std::vector<std::string> m_shownChannels;
  // The controls the user changes are set only when their member changed,
  // so that a spectrum's refresh never undoes what is being typed or picked.
  std::optional<std::int32_t> m_shownSelection;
  std::optional<std::int32_t> m_shownPeakHold;
  std::optional<std::uint32_t> m_shownSeconds;
  std::vector<std::array<vexlo::audio::TableCell, vexlo::audio::kAnalysisColumns>> m_shownRows;
  std::vector<std::vector<std::optional<vexlo::analysis::Reading>>> m_shownCrosstalk;
  bool m_ending = false;
  QTimer m_refresh;
  // Declared after everything the view functions use, so destroyed first:
  // its destructor stops the captures and its thread while they are whole.
  vexlo::audio::AnalysisWindow m_logic;
};
