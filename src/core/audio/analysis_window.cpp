// The analysis window's opening and closing, its live spectrum (where its
// samples come from, the capture of the window's own, the spectra asked of
// the window's thread and shown) and the wakes that bring the captures'
// packets and the thread's results.

#include "core/audio/analysis_window.h"

#include <algorithm>
#include <utility>

#include "core/util/strfmt.h"

namespace vexlo::audio {

namespace text = analysis_text;

// The worker gets the coalescing m_waker, as the captures do, so packets and results share one
// pending wake. It also has to be built after m_waker, which the member order ensures.
AnalysisWindow::AnalysisWindow(AudioEval& owner, sdk::CaptureSdk& sdk, AnalysisWindowView& view,
                               handover::PacketHandOver::Waker& waker)
    : m_owner(owner), m_sdk(sdk), m_view(view), m_waker(waker), m_worker(std::make_unique<AnalysisWorker>(m_waker)) {}

AnalysisWindow::~AnalysisWindow() { Teardown(); }

std::uint32_t AnalysisWindow::ChannelCount() const {
  return std::min(m_owner.Board().count, kAnalysisChannels);
}

std::uint32_t AnalysisWindow::MonitoredChannel() const {
  // A channel of another board gives kAnalysisChannels, which is never below ChannelCount(), so
  // the callers' range checks reject it.
  return m_owner.Board().Own(m_owner.MonitoredChannel()).value_or(kAnalysisChannels);
}

void AnalysisWindow::OnInitDialog() {
  const std::uint32_t count = ChannelCount();
  m_fields.channelEntries.clear();
  for (std::uint32_t c = 0; c < count; ++c) m_fields.channelEntries.push_back(StrFormat("%u", c));
  // The channel the audio window has selected, as its capture would stream it.
  const std::uint32_t monitored = MonitoredChannel();
  m_fields.channelSelection = monitored < count ? static_cast<std::int32_t>(monitored) : 0;
  m_fields.limitsText = text::kNoLimits;
  m_controls.measure = count > 0;
  FollowSource();
  ShowMembers();
}

void AnalysisWindow::OnCancel() {
  Teardown();
  m_view.EndDialog();
}

void AnalysisWindow::Teardown() {
  if (m_tornDown) return;
  // Set before anything is stopped: OnRefresh and OnWake return on it, and OnWake would otherwise
  // reach the worker that is gone by the end. It also makes the destructor's call harmless after
  // OnCancel.
  m_tornDown = true;
  // Each capture is stopped and destroyed before the sink it writes to.
  if (m_measure) m_measure->Stop();
  m_measure.reset();
  m_measureSink.reset();
  StopLive();
  m_worker.reset();
}

// ---- The live spectrum ----

void AnalysisWindow::FollowSource() {
  const std::uint32_t count = ChannelCount();
  // The audio window's capture comes first, then a running measurement, then a capture of this
  // window's own; with no valid channel selected there is no source.
  Source want = Source::kNone;
  std::uint32_t channel = 0;
  if (m_owner.Capturing()) {
    want = Source::kAudioWindow;
    channel = MonitoredChannel();
    if (channel < count) m_fields.channelSelection = static_cast<std::int32_t>(channel);
  } else if (m_fields.channelSelection >= 0 && static_cast<std::uint32_t>(m_fields.channelSelection) < count) {
    want = m_measure ? Source::kMeasurement : Source::kOwn;
    channel = static_cast<std::uint32_t>(m_fields.channelSelection);
  }

  // This compares with the old m_liveChannel, so it must run before the assignments below. The own
  // capture is also given up here before another source takes over.
  if (want != Source::kOwn || (m_live && channel != m_liveChannel)) StopLive();
  const bool changed = want != m_source || channel != m_liveChannel;
  m_source = want;
  m_liveChannel = channel;
  if (changed) ResetSpectrum();
  // An empty m_liveFailed differs from every channel, so the first attempt goes ahead. After a
  // failure on channel 3, only channel 3 is held back; otherwise each refresh would try it again.
  if (want == Source::kOwn && !m_live && m_liveFailed != channel) StartLive(channel);

  switch (m_source) {
    case Source::kAudioWindow: m_fields.sourceText = StrFormat(text::kSourceAudioWindowFmt, channel); break;
    case Source::kMeasurement: m_fields.sourceText = StrFormat(text::kSourceMeasurementFmt, channel); break;
    case Source::kOwn:
      if (m_live) {
        m_fields.sourceText = StrFormat(text::kSourceOwnFmt, channel);
      }  // else the failure stays on show
      break;
    case Source::kNone: m_fields.sourceText = text::kSourceWaiting; break;
  }
  const bool audioWindow = m_source == Source::kAudioWindow;
  m_controls.channelList = !audioWindow;
  // A measurement needs every channel, one of which the audio window holds.
  m_controls.measure = count > 0 && !audioWindow && !(m_fields.measuring && !m_measure);
  m_controls.secondsEdit = !m_fields.measuring;
  m_controls.openLimits = true;
  m_controls.saveReport = m_report.Last().has_value();
  if (audioWindow && !m_fields.measuring) m_fields.statusText = text::kMeasureBlocked;
  // Only the blocked notice is cleared, so a measurement's result or a save message stays on show.
  if (!audioWindow && m_fields.statusText == text::kMeasureBlocked) m_fields.statusText.clear();
}

void AnalysisWindow::StartLive(std::uint32_t channel) {
  m_liveSink = std::make_unique<capture::HistoryFrameSink>(m_liveHistory);
  m_live = std::make_unique<capture::MultiChannelCapture>(m_sdk, m_waker, m_owner.CounterFrequency());
  if (!m_live->Start({m_owner.Board().Sdk(channel)}, *m_liveSink)) {
    // The error text belongs to the capture, so it is formatted before the capture is destroyed.
    m_fields.sourceText = StrFormat(text::kSourceFailedFmt, channel, m_live->Error().c_str());
    m_liveFailed = channel;
    m_live.reset();
    m_liveSink.reset();
    return;
  }
  m_liveFailed.reset();
}

void AnalysisWindow::StopLive() {
  if (m_live) m_live->Stop();
  m_live.reset();
  m_liveSink.reset();
}

void AnalysisWindow::ResetSpectrum() {
  // The serial carries over into the blank frame, so it does not start again at a change of
  // source.
  const std::uint64_t serial = m_spectrum.serial;
  m_spectrum = SpectrumFrame{};
  m_spectrum.channel = m_liveChannel;
  m_spectrum.serial = serial;
  // With the count at zero, whatever samples the new source already holds count as new at the next
  // refresh. The higher generation makes TakeResults drop a spectrum still being worked out for
  // the old source.
  m_shownTotal = 0;
  ++m_generation;
  m_fields.readoutText.clear();
  m_view.ShowSpectrum();
}

void AnalysisWindow::OnChannelChange() {
  m_view.ReadFields();
  m_liveFailed.reset();  // picked again: worth another try
  FollowSource();
  ShowMembers();
}

void AnalysisWindow::OnPeakHold() {
  m_view.ReadFields();
  if (m_fields.peakHold == 0) m_spectrum.peakDbfs.clear();
  m_view.ShowSpectrum();
}

void AnalysisWindow::OnClearPeakHold() {
  ClearPeakHold(m_fields.peakHold != 0, m_spectrum);
  m_view.ShowSpectrum();
}

void AnalysisWindow::OnRefresh() {
  if (m_tornDown) return;
  const Source before = m_source;
  const std::uint32_t channelBefore = m_liveChannel;
  // The source is followed even while a spectrum is being worked out, so a capture starting in the
  // audio window is noticed without delay.
  FollowSource();
  if (m_source != before || m_liveChannel != channelBefore) ShowMembers();
  if (m_spectrumBusy) return;

  SpectrumJob job;
  // The sample buffers travel with the job and come back with its result, which spares an
  // allocation for each spectrum. Clearing kept makes sure a job with measured samples carries no
  // 16-bit ones from an earlier source.
  job.samples = std::move(m_samples);
  job.kept = std::move(m_kept);
  job.kept.clear();
  job.generation = m_generation;
  std::uint64_t total = 0;
  switch (m_source) {
    case Source::kAudioWindow: {
      const capture::SampleHistory& history = m_owner.History();
      total = history.Total();
      // An unchanged total means no new samples. Leaving the switch here reaches the check below
      // it, which takes the buffers back without posting.
      if (total == m_shownTotal) break;
      history.CopyLatest(kSpectrumFftSize, job.kept);
      job.fullScale = history.FullScale();
      job.sampleRate = m_owner.Params().sampleRate;
      job.bits = static_cast<std::uint32_t>(m_owner.Params().bits);
      break;
    }
    case Source::kOwn:
      if (!m_live) break;
      total = m_liveHistory.Total();
      if (total == m_shownTotal) break;
      m_liveHistory.CopyLatest(kSpectrumFftSize, job.kept);
      job.fullScale = m_liveHistory.FullScale();
      job.sampleRate = m_live->Format().sampleRate;
      job.bits = m_live->Format().bits;
      break;
    case Source::kMeasurement: {
      if (!m_measureSink || m_liveChannel >= m_measureSink->Channels()) break;
      const std::vector<double>& samples = m_measureSink->Channel(m_liveChannel);
      total = samples.size();
      if (total == m_shownTotal) break;
      // The newest samples are used; early in a measurement, when there are fewer than the
      // transform's size, all of them are.
      const std::size_t n = std::min(samples.size(), kSpectrumFftSize);
      job.samples.assign(samples.end() - static_cast<std::ptrdiff_t>(n), samples.end());
      job.sampleRate = m_measureSink->Format().sampleRate;
      job.bits = m_measureSink->Format().bits;
      break;
    }
    case Source::kNone: break;
  }
  // A total of zero also covers the cases that left the switch before reading one, such as no
  // source or no live capture.
  if (total == 0 || total == m_shownTotal || job.sampleRate <= 0) {
    m_samples = std::move(job.samples);
    m_kept = std::move(job.kept);
    return;
  }
  m_shownTotal = total;
  // Stays set until TakeResults gets the result, so one spectrum at most is in work and a slow one
  // delays the next instead of queuing up.
  m_spectrumBusy = true;
  m_worker->Post(std::move(job));
}

// ---- Wakes: packets and results ----

void AnalysisWindow::OnWake() {
  // The flag is cleared before looking: a packet that arrives during the work below then raises a
  // wake of its own. Cleared afterwards, that wake would be swallowed and the packet left waiting.
  m_waker.Taken();
  if (m_tornDown) return;
  if (m_live && !m_live->Pump()) {
    // Copied because StopLive destroys the capture that holds it. Marking the channel as failed
    // then keeps the next refresh from starting it again; picking a channel lifts that.
    const std::string error = m_live->Error();
    StopLive();
    m_liveFailed = m_liveChannel;
    m_fields.sourceText = StrFormat(text::kSourceFailedFmt, m_liveChannel, error.c_str());
    ShowMembers();
  }
  if (m_measure) PumpMeasurement();
  TakeResults();
}

void AnalysisWindow::TakeResults() {
  if (std::optional<SpectrumResult> r = m_worker->TakeSpectrum()) {
    // Done for an outdated result too, or no further spectrum would ever be asked for. A job
    // posted at generation 4 that returns at generation 5 gives back its buffers but is not shown.
    m_spectrumBusy = false;
    m_samples = std::move(r->samples);
    m_kept = std::move(r->kept);
    if (r->generation == m_generation) {
      UpdateFrame(*r, m_liveChannel, m_fields.peakHold != 0, m_spectrum);
      m_fields.readoutText = ToneReadout(r->tone, m_spectrum.markers);
      m_view.ShowSpectrum();
      ShowMembers();
    }
  }
  // Looked for on every wake, since a coalesced wake does not tell which of the captures or
  // results caused it.
  if (std::optional<MeasureResult> m = m_worker->TakeMeasure()) ShowMeasured(std::move(*m));
}

}  // namespace vexlo::audio
