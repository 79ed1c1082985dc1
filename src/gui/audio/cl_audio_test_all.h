#pragma once
// The all-channel performance test window: shows the test logic's members,
// forwards the Start box to it, and wakes the UI thread when the capture
// threads have posted notifications.

#include <QDialog>
#include <QTimer>
#include <array>
#include <memory>
#include <string>

#include "core/audio/all_chan_test.h"
#include "core/audio/audio_eval.h"
#include "core/handover/packet_handover.h"
#include "core/sdk/capture_sdk.h"

namespace Ui {
class clAudioTestAll;
}

class clAudioTestAll : public QDialog,
                       public vexlo::audio::AllChanTestView,
                       public vexlo::handover::PacketHandOver::Waker {
  Q_OBJECT

 public:
  // owner: the evaluation window's logic, whose rate, width, counter
  // frequency and limit the test uses.
  clAudioTestAll(vexlo::audio::AudioEval& owner, vexlo::sdk::CaptureSdk& sdk, QWidget* parent = nullptr);
  ~clAudioTestAll() override;

  // Fills the rows and attaches the test to its stream port.
  void OnInitDialog() { m_test.OnInitDialog(); }

  vexlo::audio::AllChanTest& test() { return m_test; }
  const vexlo::audio::AllChanTest& test() const { return m_test; }

  // AllChanTestView
  void ReadFields() override;
  void WriteFields() override;
  void EndDialog() override;

  // PacketHandOver::Waker, on an SDK thread.
  void Wake() override;

 public slots:
  // Enter must not end the window.
  void accept() override;
  // Escape and the close box stop a running test before the window ends.
  void reject() override;

 private:
  void SetUpReport();
  // The figures every notification changes: time left, queue and rows.
  void WriteFigures();

  std::unique_ptr<Ui::clAudioTestAll> m_ui;
  // What the controls show, so that a notification sets only what changed.
  std::string m_shownQueue;
  std::array<std::array<std::string, vexlo::audio::kColumns>, vexlo::audio::kTestChannels> m_shownRows;
  bool m_ending = false;
  // While the test runs the figures are shown at most every few
  // milliseconds: eight channels post tens of thousands of notifications a
  // second, far more than a text layout and a paint each could keep up with.
  QTimer m_figuresTimer;
  // Declared after everything the view functions use, so destroyed first:
  // its destructor stops a running test and writes the fields while they
  // are whole.
  vexlo::audio::AllChanTest m_test;
};
