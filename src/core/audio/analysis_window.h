#pragma once
// The analysis window's logic, opened from the audio window for its device:
//
// - a live spectrum of one channel: the channel the audio window captures,
//   from the samples it keeps (AudioEval::History()), or, while it captures
//   nothing, a channel this window captures itself into a history of its
//   own; during a measurement, the measured samples of that channel;
// - a measurement of all channels (at most eight) together: an aligned
//   capture into memory, a settling time left out, then the chosen seconds
//   analysed as `vexlo-cli analyze` does, with the clock and the gaps, and
//   judged against a limits file; the report saved as JSON and JUnit XML;
// - the crosstalk matrix of that measurement.
//
// Threads. The captures' packets come on the SDK's threads into their own
// queues; the waker makes the UI thread call OnWake(), which takes them. The
// spectra and the measurement's analysis are worked out on a thread of the
// window's own, so a long analysis never holds up the UI thread (nor the
// audio window's packets, which the UI thread hands over one at a time);
// each result wakes the UI thread the same way (analysis_window_worker.h).
// Everything else, the handlers included, runs on the UI thread.
//
// The spectrum's making, marks and peak hold are in
// analysis_window_spectrum.h, the report's table, limits and files in
// analysis_window_report.h. Of the handlers, analysis_window.cpp has the
// window's opening and closing, the live spectrum and the wakes, and
// analysis_window_measure.cpp the measurement, the limits and the report.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/report.h"
#include "core/audio/analysis_window_report.h"
#include "core/audio/analysis_window_spectrum.h"
#include "core/audio/analysis_window_texts.h"
#include "core/audio/analysis_window_worker.h"
#include "core/audio/audio_eval.h"
#include "core/capture/frame_sink.h"
#include "core/capture/multi_channel_capture.h"
#include "core/capture/sample_history.h"
#include "core/handover/packet_handover.h"
#include "core/sdk/capture_sdk.h"

namespace vexlo::audio {

// Channels measured at most: the all-channel test's.
inline constexpr std::uint32_t kAnalysisChannels = kTestChannels;
// A measurement's seconds, after the settling time (kSettleSeconds).
inline constexpr std::uint32_t kMinMeasureSeconds = 1;
inline constexpr std::uint32_t kMaxMeasureSeconds = 10;

// The window's controls and what it shows, in the order of their binding.
struct AnalysisWindowFields {
  // Read from the controls.
  std::int32_t channelSelection = 0;  // the live spectrum's channel, position in channelEntries
  std::int32_t peakHold = 1;
  std::uint32_t seconds = kMinMeasureSeconds;  // of a measurement
  // Shown.
  std::vector<std::string> channelEntries;  // "0", "1", ...: the device's channels, as the table numbers them
  std::string sourceText;                   // where the live spectrum comes from
  std::string readoutText;                  // the live channel's tone
  std::string limitsText;                   // the limits file's name
  std::string statusText;                   // the measurement's state, the last save
  std::string bannerText;                   // PASS, FAIL or why there is no verdict
  analysis::Verdict verdict = analysis::Verdict::kNone;
  std::int32_t progress = 0;  // percent of the measurement captured
  bool measuring = false;     // a measurement captures or is being analysed
  std::vector<TableRow> rows;                     // empty before a measurement
  std::vector<std::uint32_t> crosstalkChannels;  // the map's rows and columns
  std::vector<std::vector<std::optional<analysis::Reading>>> crosstalkDb;
};

// Which controls the logic enables.
struct AnalysisControls {
  bool channelList = true;  // off while the audio window's capture decides the channel
  bool measure = true;      // off while the audio window captures, and while a measurement is analysed
  bool secondsEdit = true;
  bool openLimits = true;
  bool saveReport = false;  // once there is a report
};

class AnalysisWindowView {
 public:
  virtual ~AnalysisWindowView() = default;
  // The controls into Fields() (the first group).
  virtual void ReadFields() = 0;
  // Fields() and Controls() to the controls.
  virtual void WriteFields() = 0;
  // A new spectrum (Spectrum()) to draw.
  virtual void ShowSpectrum() = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // The open dialog for a limits file; none when cancelled.
  virtual std::optional<std::filesystem::path> ChooseLimitsFile() = 0;
  // The save dialog for the JSON report (the JUnit file goes beside it);
  // none when cancelled.
  virtual std::optional<std::filesystem::path> ChooseReportFile() = 0;
  virtual void EndDialog() = 0;
};

class AnalysisWindow {
 public:
  // owner: the audio window's logic, whose capture the spectrum looks at
  // and whose device is measured. waker: makes the UI thread call OnWake()
  // soon; called on the SDK's threads and the window's own.
  AnalysisWindow(AudioEval& owner, sdk::CaptureSdk& sdk, AnalysisWindowView& view,
                 handover::PacketHandOver::Waker& waker);
  // Whatever way the window goes: its captures stopped (no packet reaches
  // them after), its thread ended.
  ~AnalysisWindow();
  AnalysisWindow(const AnalysisWindow&) = delete;
  AnalysisWindow& operator=(const AnalysisWindow&) = delete;

  void OnInitDialog();
  void OnCancel();

  // The live spectrum's channel was picked.
  void OnChannelChange();
  void OnPeakHold();
  void OnClearPeakHold();
  // Starts a measurement, or stops the one running (nothing of it kept).
  void OnMeasure();
  void OnOpenLimits();
  // Reads a limits file and judges the report again; false, with the
  // message shown, when the file cannot be used (the limits stay as they were).
  bool LoadLimits(const std::filesystem::path& file);
  void OnSaveReport();
  // Writes the report and its JUnit file beside it; false, with the
  // message shown, when a file cannot be written.
  bool SaveReport(const std::filesystem::path& jsonFile);

  // UI thread, some ten times a second: follows the audio window's capture
  // and has the next spectrum worked out when the last one is shown.
  void OnRefresh();
  // UI thread, once woken: takes the captures' packets and the results.
  void OnWake();

  AnalysisWindowFields& Fields() { return m_fields; }
  const AnalysisWindowFields& Fields() const { return m_fields; }
  const AnalysisControls& Controls() const { return m_controls; }
  const SpectrumFrame& Spectrum() const { return m_spectrum; }
  // The last measurement's report, judged against the limits; none before one.
  const std::optional<analysis::Report>& LastReport() const { return m_report.Last(); }
  // The channel the live spectrum shows.
  std::uint32_t LiveChannel() const { return m_liveChannel; }
  // This window captures the live channel itself.
  bool CapturesLive() const { return m_live != nullptr; }
  // A measurement captures (not yet analysed).
  bool MeasureCapturing() const { return m_measure != nullptr; }

 private:
  enum class Source { kNone, kAudioWindow, kOwn, kMeasurement };

  // The live spectrum's source as things stand, its capture started or
  // stopped to suit.
  void FollowSource();
  void StartLive(std::uint32_t channel);
  void StopLive();
  void ResetSpectrum();
  void StartMeasurement();
  // UI thread, once woken: the measurement's packets taken, its progress
  // shown, and once it has every frame, its analysis posted.
  void PumpMeasurement();
  void StopMeasurement(const std::string& status);
  void FinishMeasurement();
  // The window's thread's results, the spectrum's and the measurement's.
  void TakeResults();
  void ShowMeasured(MeasureResult result);
  void ShowReport();
  void ShowMembers() { m_view.WriteFields(); }
  std::uint32_t ChannelCount() const;
  // The board's channel the audio window streams (or would); past the
  // listed ones when it is none of them.
  std::uint32_t MonitoredChannel() const;
  void Teardown();

  AudioEval& m_owner;
  sdk::CaptureSdk& m_sdk;
  AnalysisWindowView& m_view;
  AnalysisWindowFields m_fields;
  AnalysisControls m_controls;

  // Wakes the UI thread once for any number of wakes before it looks.
  class CoalescingWaker final : public handover::PacketHandOver::Waker {
   public:
    explicit CoalescingWaker(handover::PacketHandOver::Waker& inner) : m_inner(inner) {}
    void Wake() override {
      if (!m_pending.exchange(true)) m_inner.Wake();
    }
    // The woken thread, before it looks at what woke it.
    void Taken() { m_pending.store(false); }

   private:
    handover::PacketHandOver::Waker& m_inner;
    std::atomic<bool> m_pending{false};
  };
  CoalescingWaker m_waker;

  Source m_source = Source::kNone;
  std::uint32_t m_liveChannel = 0;
  std::uint64_t m_shownTotal = 0;  // the source's sample count at the last spectrum asked for
  bool m_spectrumBusy = false;     // a spectrum is being worked out
  // Counts the source's changes: a spectrum of an earlier source is not shown.
  std::uint64_t m_generation = 0;
  // A spectrum's samples, their buffers kept from one to the next.
  std::vector<double> m_samples;
  std::vector<std::int16_t> m_kept;
  SpectrumFrame m_spectrum;

  // The live capture of this window's own.
  capture::SampleHistory m_liveHistory{kSpectrumFftSize};
  std::unique_ptr<capture::HistoryFrameSink> m_liveSink;
  std::unique_ptr<capture::MultiChannelCapture> m_live;
  std::optional<std::uint32_t> m_liveFailed;  // a channel that would not start, not tried again

  // The measurement.
  std::unique_ptr<capture::MemoryFrameSink> m_measureSink;
  std::unique_ptr<capture::MultiChannelCapture> m_measure;
  double m_measureSeconds = 0.0;
  MeasurementReport m_report;  // and the limits it is judged against

  bool m_tornDown = false;
  // Last: it goes first, its thread ended while everything it reports to is whole.
  std::unique_ptr<AnalysisWorker> m_worker;
};

}  // namespace vexlo::audio
