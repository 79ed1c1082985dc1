#pragma once
// The analysis window's own thread: it makes the live spectra and analyses
// a measurement's capture, so that a long analysis never holds up the UI
// thread (nor the audio window's packets, which the UI thread hands over
// one at a time).
//
// The UI thread posts a job and, once woken, takes its result. Each kind of
// job waits in a queue of one: a job posted before the thread took the last
// one replaces it, as a result replaces the one not yet taken. Of a spectrum
// and a measurement both waiting, the measurement goes first: it is what the
// user waits for.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/analysis/report.h"
#include "core/audio/analysis_window_spectrum.h"
#include "core/capture/frame_sink.h"
#include "core/capture/board_channels.h"
#include "core/handover/packet_handover.h"

namespace vexlo::audio {

// Audio captured before the measured seconds and left out, while the
// channels start one after another (as vexlo-cli analyze does).
inline constexpr double kSettleSeconds = 0.25;

// A measurement's capture, to analyse.
struct MeasureJob {
  std::unique_ptr<capture::MemoryFrameSink> sink;  // the settling time, then the measured seconds
  std::vector<std::uint32_t> channels;             // the board's number of each of the sink's channels
  capture::BoardChannels board;                    // the board, and where its channels are among the SDK's
  double seconds = 0.0;                            // measured, after the settling time
  analysis::CaptureFacts facts;                    // the clock, the alignment and the gaps
};

// The report, or why there is none.
struct MeasureResult {
  std::optional<analysis::Report> report;
  std::string error;
};

// Analyses a measurement as `vexlo-cli analyze` does: of each channel the
// `seconds` after the settling time (what there is of them), with the
// capture's clock, alignment and gaps, and a measurement error for audio they lost.
MeasureResult AnalyzeMeasurement(const MeasureJob& job);

class AnalysisWorker {
 public:
  // waker: called on the worker's thread after each result, for the UI
  // thread to take it.
  explicit AnalysisWorker(handover::PacketHandOver::Waker& waker);
  // Waits for the job in hand; the thread never waits for the UI thread, so
  // this returns once that job is done.
  ~AnalysisWorker();
  AnalysisWorker(const AnalysisWorker&) = delete;
  AnalysisWorker& operator=(const AnalysisWorker&) = delete;

  void Post(SpectrumJob job);
  // The job's sink is let go on the worker's thread, once analysed.
  void Post(MeasureJob job);
  std::optional<SpectrumResult> TakeSpectrum();
  std::optional<MeasureResult> TakeMeasure();

 private:
  void Run();

  handover::PacketHandOver::Waker& m_waker;
  SpectrumMaker m_maker;  // the thread's alone
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  std::optional<SpectrumJob> m_spectrumJob;
  std::optional<MeasureJob> m_measureJob;
  std::optional<SpectrumResult> m_spectrumDone;
  std::optional<MeasureResult> m_measureDone;
  std::thread m_thread;  // last: started once everything it uses is there
};

}  // namespace vexlo::audio
