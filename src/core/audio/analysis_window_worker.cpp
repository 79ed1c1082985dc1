/*
 * Runs spectra and measurement analyses on one low-priority thread. Each kind has one slot for a
 * waiting job and one for a finished result, all guarded by m_mutex. Post fills a job slot and
 * signals the thread; Run empties it, works unlocked, stores the result and wakes the owner, who
 * collects it with a Take call. A newer job or result replaces one of its kind not yet taken.
 */
#include "core/audio/analysis_window_worker.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <utility>

#include "core/analysis/capture_analysis.h"
#include "core/platform/priority.h"

namespace vexlo::audio {

namespace {

// Of each channel, the `seconds` after the settling time (what there is of them).
std::vector<std::span<const double>> Measured(const capture::MemoryFrameSink& sink, double seconds) {
  // Seconds become sample counts at the sink's rate: 2 s at 48,000 Hz is 96,000. The spans point
  // into the sink, which must outlive them.
  const double rate = sink.Format().sampleRate;
  const auto first = static_cast<std::size_t>(std::llround(kSettleSeconds * rate));
  const auto count = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<std::span<const double>> spans;
  for (std::size_t c = 0; c < sink.Channels(); ++c) {
    std::span<const double> s(sink.Channel(c));
    // Both cuts are clamped because a span may not be cut beyond its end; a channel shorter than
    // the settling time gives an empty span.
    s = s.subspan(std::min(first, s.size()));
    spans.push_back(s.first(std::min(count, s.size())));
  }
  return spans;
}

}  // namespace

MeasureResult AnalyzeMeasurement(const MeasureJob& job) {
  MeasureResult r;
  try {
    const capture::MemoryFrameSink& sink = *job.sink;
    r.report = analysis::AnalyzeCapture(Measured(sink, job.seconds), job.channels, sink.Format().sampleRate,
                                        sink.Format().bits);
    analysis::AddCaptureFacts(*r.report, job.facts);
    analysis::NameBoard(*r.report, job.board.board, job.board.first);
  } catch (const std::exception& e) {
    // A later step may throw after the report was set, so it is dropped: the caller gets a report
    // or an error, not both.
    r.report.reset();
    r.error = e.what();
  }
  return r;
}

// The thread may use the other members at once, so m_thread has to be declared after them.
AnalysisWorker::AnalysisWorker(handover::PacketHandOver::Waker& waker) : m_waker(waker), m_thread([this] { Run(); }) {}

// A job being worked on is finished before join returns; waiting ones are dropped.
AnalysisWorker::~AnalysisWorker() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_one();
  m_thread.join();
}

void AnalysisWorker::Post(SpectrumJob job) {
  {
    std::lock_guard lock(m_mutex);
    m_spectrumJob = std::move(job);
  }
  m_cv.notify_one();
}

void AnalysisWorker::Post(MeasureJob job) {
  {
    std::lock_guard lock(m_mutex);
    m_measureJob = std::move(job);
  }
  m_cv.notify_one();
}

std::optional<SpectrumResult> AnalysisWorker::TakeSpectrum() {
  std::lock_guard lock(m_mutex);
  // Emptying the slot hands each result out once; nothing is returned until the next is ready.
  return std::exchange(m_spectrumDone, std::nullopt);
}

std::optional<MeasureResult> AnalysisWorker::TakeMeasure() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_measureDone, std::nullopt);
}

void AnalysisWorker::Run() {
  // Spectra may wait; the packets the UI thread hands over may not.
  platform::LowerCurrentThreadPriority();
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_stop || m_spectrumJob || m_measureJob; });
    if (m_stop) return;
    // The measurement first: it is what the user waits for.
    if (m_measureJob) {
      // Moved out so the lock can be released: posting and taking need not wait for the analysis.
      MeasureJob job = std::move(*m_measureJob);
      m_measureJob.reset();
      lock.unlock();
      MeasureResult result = AnalyzeMeasurement(job);
      job.sink.reset();  // its memory goes here, not on the UI thread
      lock.lock();
      m_measureDone = std::move(result);
    } else {
      SpectrumJob job = std::move(*m_spectrumJob);
      m_spectrumJob.reset();
      lock.unlock();
      SpectrumResult result = m_maker.Make(std::move(job));
      lock.lock();
      m_spectrumDone = std::move(result);
    }
    // Woken without the lock held, and after the result is stored, so the owner can take it
    // immediately.
    lock.unlock();
    m_waker.Wake();
    lock.lock();
  }
}

}  // namespace vexlo::audio
