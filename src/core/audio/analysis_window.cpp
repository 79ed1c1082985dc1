#include "core/audio/analysis_window.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "core/analysis/capture_analysis.h"
#include "core/analysis/samples.h"
#include "core/analysis/bin_levels.h"
#include "core/analysis/tone_analysis.h"
#include "core/audio/packet_timeline.h"
#include "core/platform/priority.h"
#include "core/util/strfmt.h"

namespace vexlo::audio {

namespace text = analysis_text;

namespace {

std::string PathText(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

double Dbfs(double amplitude) {
  return amplitude > 0 ? std::max(20.0 * std::log10(amplitude), analysis::kFloorDb) : analysis::kFloorDb;
}

// The median bin: where most of a spectrum lies, its noise floor.
double MedianDb(const std::vector<double>& dbfs, std::vector<double>& scratch) {
  if (dbfs.empty()) return analysis::kFloorDb;
  scratch = dbfs;
  const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
  std::nth_element(scratch.begin(), middle, scratch.end());
  return *middle;
}

// The fundamental, and each harmonic that stands out of the spectrum's
// floor and is found above its own (the noise and rounding near it).
std::vector<SpectrumMarker> Markers(const analysis::ToneFigures& tone, double floorDbfs) {
  std::vector<SpectrumMarker> markers;
  if (!tone.frequencyHz || !tone.amplitude) return markers;
  const double fundamental = Dbfs(*tone.amplitude);
  markers.push_back({1, *tone.frequencyHz, fundamental, 0.0});
  for (const analysis::Harmonic& h : tone.harmonics) {
    const double dbfs = fundamental + h.levelDb;
    if (h.Found() && dbfs >= std::max(floorDbfs + kMarkAboveFloorDb, kMarkFloorDbfs)) {
      markers.push_back({h.order, h.frequencyHz, dbfs, h.levelDb});
    }
  }
  return markers;
}

std::string Readout(const analysis::ToneFigures& tone, const std::vector<SpectrumMarker>& markers) {
  if (!tone.frequencyHz || !tone.levelDbfs) return text::kReadoutNoTone;
  std::string readout = StrFormat(text::kReadoutToneFmt, *tone.frequencyHz, *tone.levelDbfs);
  if (tone.thdDb) {
    const std::string thd = analysis::ReadingText(analysis::ReadingOf(tone.thdDb, tone.thdFloorDb), "%.1f");
    StrAppendFormat(readout, text::kReadoutThdFmt, thd.c_str());
  }
  for (const SpectrumMarker& m : markers) {
    if (m.order > 1) StrAppendFormat(readout, text::kReadoutHarmonicFmt, m.order, m.levelDbc);
  }
  return readout;
}

// Of each channel, the `seconds` after the settling time (what there is of them).
std::vector<std::span<const double>> Measured(const MemoryFrameSink& sink, double seconds) {
  const double rate = sink.Format().sampleRate;
  const auto first = static_cast<std::size_t>(std::llround(kSettleSeconds * rate));
  const auto count = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<std::span<const double>> spans;
  for (std::size_t c = 0; c < sink.Channels(); ++c) {
    std::span<const double> s(sink.Channel(c));
    s = s.subspan(std::min(first, s.size()));
    spans.push_back(s.first(std::min(count, s.size())));
  }
  return spans;
}

// The last channel of a measurement, for its texts (channels 0 to it).
std::uint32_t LastChannel(std::uint32_t count) { return count > 0 ? count - 1 : 0; }

bool WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

CellState StateOf(analysis::CheckResult result) {
  switch (result) {
    case analysis::CheckResult::kPass: return CellState::kPass;
    case analysis::CheckResult::kUndecided: return CellState::kUndecided;
    case analysis::CheckResult::kFail: break;
  }
  return CellState::kFail;
}

std::filesystem::path JunitPathFor(const std::filesystem::path& jsonReport) {
  std::filesystem::path junit = jsonReport;
  junit.replace_extension();
  junit += text::kJunitSuffix;
  return junit;
}

std::string CrosstalkCellText(std::uint32_t from, std::uint32_t into, std::optional<analysis::Reading> db) {
  if (!db) return StrFormat(text::kCrosstalkNoneFmt, from, into);
  return StrFormat(db->Measured() ? text::kCrosstalkCellFmt : text::kCrosstalkBelowFmt, from, into, db->value);
}

// ---- The window's own thread: spectra and the measurement's analysis ----

struct AnalysisWindow::Worker {
  struct SpectrumJob {
    // The samples as fractions of full scale, or, when `kept` holds any,
    // those as a history keeps them, fractions of `fullScale`: the UI
    // thread only copies them, the conversion is this thread's.
    std::vector<double> samples;
    std::vector<std::int16_t> kept;
    double fullScale = 32768.0;
    double sampleRate = 0.0;
    std::uint32_t bits = 16;
    std::uint64_t generation = 0;
  };
  struct SpectrumResult {
    std::vector<double> samples;  // handed back for the next job, as is
    std::vector<std::int16_t> kept;
    std::vector<double> dbfs;
    analysis::ToneFigures tone;
    std::vector<SpectrumMarker> markers;
    double floorDbfs = analysis::kFloorDb;
    double sampleRate = 0.0;
    std::size_t blockSamples = 0;
    std::uint64_t generation = 0;
  };
  struct MeasureJob {
    std::unique_ptr<MemoryFrameSink> sink;
    std::vector<std::uint32_t> channels;
    double seconds = 0.0;
    std::optional<double> clockPpm;
    std::vector<analysis::GapEntry> gaps;
  };
  struct MeasureResult {
    std::optional<analysis::Report> report;
    std::string error;
  };

  explicit Worker(PacketHandOver::Waker& waker) : m_waker(waker), m_thread([this] { Run(); }) {}
  // Waits for the job in hand; the thread never waits for the UI thread, so
  // this returns once that job is done.
  ~Worker() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_one();
    m_thread.join();
  }

  void Post(SpectrumJob job) {
    {
      std::lock_guard lock(m_mutex);
      m_spectrumJob = std::move(job);
    }
    m_cv.notify_one();
  }
  void Post(MeasureJob job) {
    {
      std::lock_guard lock(m_mutex);
      m_measureJob = std::move(job);
    }
    m_cv.notify_one();
  }
  std::optional<SpectrumResult> TakeSpectrum() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_spectrumDone, std::nullopt);
  }
  std::optional<MeasureResult> TakeMeasure() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_measureDone, std::nullopt);
  }

 private:
  void Run() {
    // Spectra may wait; the packets the UI thread hands over may not.
    platform::LowerCurrentThreadPriority();
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [this] { return m_stop || m_spectrumJob || m_measureJob; });
      if (m_stop) return;
      // The measurement first: it is what the user waits for.
      if (m_measureJob) {
        MeasureJob job = std::move(*m_measureJob);
        m_measureJob.reset();
        lock.unlock();
        MeasureResult result = Measure(job);
        job.sink.reset();  // its memory goes here, not on the UI thread
        lock.lock();
        m_measureDone = std::move(result);
      } else {
        SpectrumJob job = std::move(*m_spectrumJob);
        m_spectrumJob.reset();
        lock.unlock();
        SpectrumResult result = Spectrum(std::move(job));
        lock.lock();
        m_spectrumDone = std::move(result);
      }
      lock.unlock();
      m_waker.Wake();
      lock.lock();
    }
  }

  SpectrumResult Spectrum(SpectrumJob job) {
    SpectrumResult r;
    r.sampleRate = job.sampleRate;
    r.generation = job.generation;
    if (!job.kept.empty()) {
      job.samples.resize(job.kept.size());
      const double scale = 1.0 / job.fullScale;
      for (std::size_t i = 0; i < job.kept.size(); ++i) job.samples[i] = job.kept[i] * scale;
    }
    r.blockSamples = job.samples.size();
    m_spectrum.Compute(job.samples, r.dbfs);
    analysis::ToneOptions options;
    options.clip = analysis::ClipLimitsForBits(job.bits);
    options.resolution = analysis::ResolutionForBits(job.bits);
    r.tone = m_tone.Analyze(job.samples, job.sampleRate, options);
    r.floorDbfs = MedianDb(r.dbfs, m_scratch);
    r.markers = Markers(r.tone, r.floorDbfs);
    r.samples = std::move(job.samples);
    r.kept = std::move(job.kept);
    return r;
  }

  static MeasureResult Measure(const MeasureJob& job) {
    MeasureResult r;
    try {
      const MemoryFrameSink& sink = *job.sink;
      r.report = analysis::AnalyzeCapture(Measured(sink, job.seconds), job.channels, sink.Format().sampleRate,
                                          sink.Format().bits);
      r.report->clockPpm = job.clockPpm;
      r.report->gaps = job.gaps;
      analysis::NoteLostAudio(*r.report);
    } catch (const std::exception& e) {
      r.report.reset();
      r.error = e.what();
    }
    return r;
  }

  PacketHandOver::Waker& m_waker;
  analysis::SpectrumAnalyzer m_spectrum{kSpectrumFftSize};
  analysis::ToneAnalyzer m_tone;
  std::vector<double> m_scratch;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  std::optional<SpectrumJob> m_spectrumJob;
  std::optional<MeasureJob> m_measureJob;
  std::optional<SpectrumResult> m_spectrumDone;
  std::optional<MeasureResult> m_measureDone;
  std::thread m_thread;  // last: started once everything it uses is there
};

// ---- The window ----

AnalysisWindow::AnalysisWindow(AudioEval& owner, sdk::CaptureSdk& sdk, AnalysisWindowView& view,
                               PacketHandOver::Waker& waker)
    : m_owner(owner), m_sdk(sdk), m_view(view), m_waker(waker), m_worker(std::make_unique<Worker>(m_waker)) {}

AnalysisWindow::~AnalysisWindow() { Teardown(); }

std::uint32_t AnalysisWindow::ChannelCount() const {
  return std::min(static_cast<std::uint32_t>(std::max(m_owner.DeviceChannels(), 0)), kAnalysisChannels);
}

void AnalysisWindow::OnInitDialog() {
  const std::uint32_t count = ChannelCount();
  m_fields.channelEntries.clear();
  for (std::uint32_t c = 0; c < count; ++c) m_fields.channelEntries.push_back(StrFormat("%u", c));
  // The channel the audio window has selected, as its capture would stream it.
  const std::uint32_t monitored = m_owner.MonitoredChannel();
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
  m_tornDown = true;
  if (m_measure) m_measure->Stop();
  m_measure.reset();
  m_measureSink.reset();
  StopLive();
  m_worker.reset();
}

// ---- The live spectrum ----

void AnalysisWindow::FollowSource() {
  const std::uint32_t count = ChannelCount();
  Source want = Source::kNone;
  std::uint32_t channel = 0;
  if (m_owner.Capturing()) {
    want = Source::kAudioWindow;
    channel = m_owner.MonitoredChannel();
    if (channel < count) m_fields.channelSelection = static_cast<std::int32_t>(channel);
  } else if (m_fields.channelSelection >= 0 && static_cast<std::uint32_t>(m_fields.channelSelection) < count) {
    want = m_measure ? Source::kMeasurement : Source::kOwn;
    channel = static_cast<std::uint32_t>(m_fields.channelSelection);
  }

  if (want != Source::kOwn || (m_live && channel != m_liveChannel)) StopLive();
  const bool changed = want != m_source || channel != m_liveChannel;
  m_source = want;
  m_liveChannel = channel;
  if (changed) ResetSpectrum();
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
  m_controls.saveReport = m_report.has_value();
  if (audioWindow && !m_fields.measuring) m_fields.statusText = text::kMeasureBlocked;
  if (!audioWindow && m_fields.statusText == text::kMeasureBlocked) m_fields.statusText.clear();
}

void AnalysisWindow::StartLive(std::uint32_t channel) {
  m_liveSink = std::make_unique<HistoryFrameSink>(m_liveHistory);
  m_live = std::make_unique<MultiChannelCapture>(m_sdk, m_waker, m_owner.CounterFrequency());
  if (!m_live->Start({channel}, *m_liveSink)) {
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
  const std::uint64_t serial = m_spectrum.serial;
  m_spectrum = SpectrumFrame{};
  m_spectrum.channel = m_liveChannel;
  m_spectrum.serial = serial;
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
  m_spectrum.peakDbfs.clear();
  if (m_fields.peakHold != 0 && m_spectrum.blockSamples == m_spectrum.fftSize) m_spectrum.peakDbfs = m_spectrum.dbfs;
  m_view.ShowSpectrum();
}

void AnalysisWindow::OnRefresh() {
  if (m_tornDown) return;
  const Source before = m_source;
  const std::uint32_t channelBefore = m_liveChannel;
  FollowSource();
  if (m_source != before || m_liveChannel != channelBefore) ShowMembers();
  if (m_spectrumBusy) return;

  Worker::SpectrumJob job;
  job.samples = std::move(m_samples);
  job.kept = std::move(m_kept);
  job.kept.clear();
  job.generation = m_generation;
  std::uint64_t total = 0;
  switch (m_source) {
    case Source::kAudioWindow: {
      const SampleHistory& history = m_owner.History();
      total = history.Total();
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
      const std::size_t n = std::min(samples.size(), kSpectrumFftSize);
      job.samples.assign(samples.end() - static_cast<std::ptrdiff_t>(n), samples.end());
      job.sampleRate = m_measureSink->Format().sampleRate;
      job.bits = m_measureSink->Format().bits;
      break;
    }
    case Source::kNone: break;
  }
  if (total == 0 || total == m_shownTotal || job.sampleRate <= 0) {
    m_samples = std::move(job.samples);
    m_kept = std::move(job.kept);
    return;
  }
  m_shownTotal = total;
  m_spectrumBusy = true;
  m_worker->Post(std::move(job));
}

// ---- Wakes: packets and results ----

void AnalysisWindow::OnWake() {
  m_waker.Taken();
  if (m_tornDown) return;
  if (m_live && !m_live->Pump()) {
    const std::string error = m_live->Error();
    StopLive();
    m_liveFailed = m_liveChannel;
    m_fields.sourceText = StrFormat(text::kSourceFailedFmt, m_liveChannel, error.c_str());
    ShowMembers();
  }
  if (m_measure) {
    if (!m_measure->Pump()) {
      StopMeasurement(StrFormat(text::kMeasureFailedFmt, m_measure->Error().c_str()));
    } else if (m_measure->Done()) {
      FinishMeasurement();
    } else {
      const MultiChannelCapture& c = *m_measure;
      const double rate = c.Format().sampleRate;
      const std::uint64_t frames = c.Aligner().Frames();
      const std::uint64_t limit = std::max<std::uint64_t>(c.Aligner().FrameLimit(), 1);
      const auto progress = static_cast<std::int32_t>(100 * frames / limit);
      if (progress != m_fields.progress) {
        m_fields.progress = progress;
        m_fields.statusText = StrFormat(text::kMeasuringFmt, LastChannel(ChannelCount()), frames / rate, limit / rate);
        ShowMembers();
      }
    }
  }
  TakeResults();
}

void AnalysisWindow::TakeResults() {
  if (std::optional<Worker::SpectrumResult> r = m_worker->TakeSpectrum()) {
    m_spectrumBusy = false;
    m_samples = std::move(r->samples);
    m_kept = std::move(r->kept);
    if (r->generation == m_generation) {
      m_spectrum.channel = m_liveChannel;
      m_spectrum.sampleRate = r->sampleRate;
      m_spectrum.blockSamples = r->blockSamples;
      m_spectrum.dbfs = std::move(r->dbfs);
      m_spectrum.markers = std::move(r->markers);
      m_spectrum.floorDbfs = r->floorDbfs;
      ++m_spectrum.serial;
      if (m_fields.peakHold == 0) {
        m_spectrum.peakDbfs.clear();
      } else if (m_spectrum.blockSamples < m_spectrum.fftSize) {
        // Not yet a whole block: nothing held.
      } else if (m_spectrum.peakDbfs.size() != m_spectrum.dbfs.size()) {
        m_spectrum.peakDbfs = m_spectrum.dbfs;
      } else {
        for (std::size_t k = 0; k < m_spectrum.dbfs.size(); ++k) {
          m_spectrum.peakDbfs[k] = std::max(m_spectrum.peakDbfs[k], m_spectrum.dbfs[k]);
        }
      }
      m_fields.readoutText = Readout(r->tone, m_spectrum.markers);
      m_view.ShowSpectrum();
      ShowMembers();
    }
  }
  if (std::optional<Worker::MeasureResult> m = m_worker->TakeMeasure()) {
    m_fields.measuring = false;
    m_fields.progress = 0;
    if (m->report) {
      m_report = std::move(m->report);
      analysis::Judge(*m_report, m_limits ? &*m_limits : nullptr);
      const std::string clock = m_report->clockPpm ? StrFormat("%+.1f ppm", *m_report->clockPpm) : text::kNoFigure;
      const std::string band =
          StrFormat(text::kBandFmt, m_report->bandLowHz, m_report->bandHighHz,
                    m_report->weighting == analysis::Weighting::kA ? text::kAWeighted : text::kUnweighted);
      m_fields.statusText = StrFormat(text::kMeasuredFmt, m_measureSeconds, LastChannel(ChannelCount()),
                                      m_report->sampleRate, clock.c_str(),
                                      static_cast<unsigned>(m_report->gaps.size()), band.c_str());
      ShowReport();
    } else {
      m_fields.statusText = StrFormat(text::kMeasureFailedFmt, m->error.c_str());
    }
    FollowSource();
    ShowMembers();
  }
}

// ---- The measurement ----

void AnalysisWindow::OnMeasure() {
  m_view.ReadFields();
  if (m_measure) {
    StopMeasurement(text::kMeasureStopped);
  } else if (!m_fields.measuring) {
    StartMeasurement();
  }
  ShowMembers();
}

void AnalysisWindow::StartMeasurement() {
  if (m_owner.Capturing()) {
    m_fields.statusText = text::kMeasureBlocked;
    return;
  }
  m_fields.seconds = std::clamp(m_fields.seconds, kMinMeasureSeconds, kMaxMeasureSeconds);
  m_measureSeconds = m_fields.seconds;
  // Every channel is captured anew, the live one included.
  StopLive();
  std::vector<std::uint32_t> channels;
  for (std::uint32_t c = 0; c < ChannelCount(); ++c) channels.push_back(c);
  m_measureSink = std::make_unique<MemoryFrameSink>();
  m_measure = std::make_unique<MultiChannelCapture>(m_sdk, m_waker, m_owner.CounterFrequency());
  if (!m_measure->Start(channels, *m_measureSink, kSettleSeconds + m_measureSeconds)) {
    m_fields.statusText = StrFormat(text::kMeasureFailedFmt, m_measure->Error().c_str());
    m_measure.reset();
    m_measureSink.reset();
    FollowSource();
    return;
  }
  m_report.reset();
  m_fields.rows.clear();
  m_fields.crosstalkChannels.clear();
  m_fields.crosstalkDb.clear();
  m_fields.bannerText.clear();
  m_fields.verdict = analysis::Verdict::kNone;
  m_fields.measuring = true;
  m_fields.progress = 0;
  m_fields.statusText =
      StrFormat(text::kMeasuringFmt, LastChannel(ChannelCount()), 0.0, kSettleSeconds + m_measureSeconds);
  FollowSource();
}

void AnalysisWindow::StopMeasurement(const std::string& status) {
  m_measure->Stop();
  m_measure.reset();
  m_measureSink.reset();
  m_fields.measuring = false;
  m_fields.progress = 0;
  m_fields.statusText = status;
  FollowSource();
  ShowMembers();
}

void AnalysisWindow::FinishMeasurement() {
  if (!m_measure->Stop()) {
    StopMeasurement(StrFormat(text::kMeasureFailedFmt, m_measure->Error().c_str()));
    return;
  }
  Worker::MeasureJob job;
  job.channels = m_measure->Channels();
  job.seconds = m_measureSeconds;
  const FrameAligner& aligner = m_measure->Aligner();
  job.clockPpm = aligner.ClockPpm();
  for (const CaptureGap& g : aligner.Gaps()) {
    job.gaps.push_back({job.channels[g.lane], GapKindName(g.gap.kind), g.seconds, g.gap.length, g.gap.missingBytes});
  }
  job.sink = std::move(m_measureSink);
  m_measure.reset();
  m_worker->Post(std::move(job));
  m_fields.progress = 100;
  m_fields.statusText = text::kAnalyzing;
  FollowSource();
  ShowMembers();
}

void AnalysisWindow::ShowReport() {
  const analysis::Report& report = *m_report;
  m_fields.rows.clear();
  for (std::size_t row = 0; row < report.channels.size(); ++row) {
    std::array<TableCell, kAnalysisColumns> cells;
    for (std::size_t col = 0; col < kAnalysisColumns; ++col) {
      TableCell& cell = cells[col];
      const std::optional<analysis::Metric> metric = text::kColumnMetrics[col];
      if (col == 0) {
        cell.text = StrFormat("%u", report.channels[row].channel);
      } else if (col == text::kVerdictColumn) {
        if (report.verdict == analysis::Verdict::kNone) {
          cell.text = std::string(text::kNoFigure);
        } else {
          const analysis::CheckResult result = report.RowResult(row);
          cell.text = analysis::CheckResultName(result);
          cell.state = StateOf(result);
        }
      } else {
        cell.text = analysis::ReadingText(report.Figure(row, *metric), text::kColumnFormats[col]);
        // The clock's checks are the capture's: every row shows them.
        const bool ofCapture = *metric == analysis::Metric::kClockPpm;
        std::optional<analysis::CheckResult> result;
        for (const analysis::Check& c : report.checks) {
          if (c.metric != *metric) continue;
          if (ofCapture ? c.channel.has_value() : c.channel != report.channels[row].channel) continue;
          if (!result || c.result == analysis::CheckResult::kFail ||
              (c.result == analysis::CheckResult::kUndecided && *result == analysis::CheckResult::kPass)) {
            result = c.result;
          }
          if (c.min) StrAppendFormat(cell.bounds, "min %g", *c.min);
          if (c.max) StrAppendFormat(cell.bounds, "%smax %g", c.min ? ", " : "", *c.max);
        }
        if (result) cell.state = StateOf(*result);
      }
    }
    m_fields.rows.push_back(std::move(cells));
  }
  m_fields.crosstalkChannels.clear();
  for (const analysis::ChannelRow& c : report.channels) m_fields.crosstalkChannels.push_back(c.channel);
  m_fields.crosstalkDb = report.crosstalkDb;
  m_fields.verdict = report.verdict;
  switch (report.verdict) {
    case analysis::Verdict::kPass: m_fields.bannerText = text::kPass; break;
    case analysis::Verdict::kFail: m_fields.bannerText = text::kFail; break;
    case analysis::Verdict::kInconclusive: m_fields.bannerText = text::kInconclusive; break;
    case analysis::Verdict::kNone: m_fields.bannerText = text::kNoVerdict; break;
  }
  m_controls.saveReport = true;
}

// ---- Limits and the report's files ----

void AnalysisWindow::OnOpenLimits() {
  const std::optional<std::filesystem::path> file = m_view.ChooseLimitsFile();
  if (file && !file->empty()) LoadLimits(*file);
  ShowMembers();
}

bool AnalysisWindow::LoadLimits(const std::filesystem::path& file) {
  try {
    m_limits = analysis::Limits::Load(file);
  } catch (const std::exception& e) {
    m_view.ShowMessage(e.what());
    return false;
  }
  m_fields.limitsText = PathText(file.filename());
  if (m_report) {
    analysis::Judge(*m_report, &*m_limits);
    ShowReport();
  }
  ShowMembers();
  return true;
}

void AnalysisWindow::OnSaveReport() {
  if (!m_report) return;
  const std::optional<std::filesystem::path> file = m_view.ChooseReportFile();
  if (file && !file->empty()) SaveReport(*file);
  ShowMembers();
}

bool AnalysisWindow::SaveReport(const std::filesystem::path& jsonFile) {
  if (!m_report) return false;
  const std::filesystem::path junitFile = JunitPathFor(jsonFile);
  for (const auto& [path, content] :
       {std::pair(jsonFile, analysis::ReportJson(*m_report)),
        std::pair(junitFile, analysis::ReportJunit(*m_report, text::kJunitSuite))}) {
    if (!WriteFile(path, content)) {
      m_view.ShowMessage(StrFormat(text::kCannotWriteFmt, PathText(path).c_str()));
      return false;
    }
  }
  m_fields.statusText =
      StrFormat(text::kSavedFmt, PathText(jsonFile.filename()).c_str(), PathText(junitFile.filename()).c_str());
  ShowMembers();
  return true;
}

}  // namespace vexlo::audio
