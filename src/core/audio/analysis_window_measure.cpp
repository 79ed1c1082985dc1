// The analysis window's measurement of every channel: started, followed,
// stopped, and handed to the window's thread to analyse; its report shown,
// judged again against other limits, and saved.

#include "core/audio/analysis_window.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/audio/capture_facts.h"
#include "core/util/strfmt.h"

namespace vexlo::audio {

namespace text = analysis_text;

namespace {

// The last channel of a measurement, for its texts (channels 0 to it).
std::uint32_t LastChannel(std::uint32_t count) { return count > 0 ? count - 1 : 0; }

}  // namespace

// ---- The measurement ----

void AnalysisWindow::OnMeasure() {
  // One command both starts and stops. A running capture is stopped and its frames dropped. In the
  // third state, m_measure is gone but m_fields.measuring is still true because the worker is
  // analysing, and the command does nothing.
  m_view.ReadFields();
  if (m_measure) {
    StopMeasurement(text::kMeasureStopped);
  } else if (!m_fields.measuring) {
    StartMeasurement();
  }
  ShowMembers();
}

// Starts nothing while the owner is capturing. The previous report is cleared only after Start
// succeeds, so a failed start leaves the old table in place and changes just the status.
void AnalysisWindow::StartMeasurement() {
  if (m_owner.Capturing()) {
    m_fields.statusText = text::kMeasureBlocked;
    return;
  }
  m_fields.seconds = std::clamp(m_fields.seconds, kMinMeasureSeconds, kMaxMeasureSeconds);
  // Kept apart from the field, so the job and the status text use the length that was captured
  // even if the field changes meanwhile.
  m_measureSeconds = m_fields.seconds;
  // Every channel is captured anew, the live one included.
  StopLive();
  std::vector<std::uint32_t> channels;
  for (std::uint32_t c = 0; c < ChannelCount(); ++c) channels.push_back(m_owner.Board().Sdk(c));
  m_measureSink = std::make_unique<capture::MemoryFrameSink>();
  m_measure = std::make_unique<capture::MultiChannelCapture>(m_sdk, m_waker, m_owner.CounterFrequency());
  // The settling time is captured on top of the requested seconds; the worker skips it before
  // analysing.
  if (!m_measure->Start(channels, *m_measureSink, kSettleSeconds + m_measureSeconds)) {
    m_fields.statusText = StrFormat(text::kMeasureFailedFmt, m_measure->Error().c_str());
    m_measure.reset();
    m_measureSink.reset();
    FollowSource();
    return;
  }
  m_report.Clear();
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

// Needs a measurement in m_measure, which it uses unchecked. Each call ends in one of three ways:
// failure, completion, or a progress update.
void AnalysisWindow::PumpMeasurement() {
  if (!m_measure->Pump()) {
    StopMeasurement(StrFormat(text::kMeasureFailedFmt, m_measure->Error().c_str()));
  } else if (m_measure->Done()) {
    FinishMeasurement();
  } else {
    const capture::MultiChannelCapture& c = *m_measure;
    const double rate = c.Format().sampleRate;
    const std::uint64_t frames = c.Aligner().Frames();
    // At least 1, so a frame limit of zero cannot divide by zero below.
    const std::uint64_t limit = std::max<std::uint64_t>(c.Aligner().FrameLimit(), 1);
    // Multiplying before dividing keeps the integer percentage: 72,000 of 288,000 frames gives 25,
    // where dividing first would give 0.
    const auto progress = static_cast<std::int32_t>(100 * frames / limit);
    // The text is rebuilt only when the whole percentage changes, not on every pump.
    if (progress != m_fields.progress) {
      m_fields.progress = progress;
      m_fields.statusText = StrFormat(text::kMeasuringFmt, LastChannel(ChannelCount()), frames / rate, limit / rate);
      ShowMembers();
    }
  }
}

// Ends a measurement without a report, for the user's stop and for capture failures alike. Callers
// build `status` first, since the error it quotes is read from the capture that is destroyed here.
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

// Turns a completed capture into a job for the worker. m_fields.measuring stays true until
// ShowMeasured, which keeps OnMeasure from starting another measurement during the analysis.
void AnalysisWindow::FinishMeasurement() {
  if (!m_measure->Stop()) {
    StopMeasurement(StrFormat(text::kMeasureFailedFmt, m_measure->Error().c_str()));
    return;
  }
  MeasureJob job;
  job.board = m_owner.Board();
  // StartMeasurement translated the board's channels with Sdk; Own translates them back, so the
  // report carries the board's numbering.
  for (const std::uint32_t c : m_measure->Channels()) job.channels.push_back(*job.board.Own(c));
  job.seconds = m_measureSeconds;
  // Read while the capture still exists; it is destroyed two lines on.
  job.facts = CaptureFactsOf(*m_measure, job.board);
  job.sink = std::move(m_measureSink);
  // The capture was given a reference to the sink, so it goes before the worker gets the samples.
  m_measure.reset();
  m_worker->Post(std::move(job));
  m_fields.progress = 100;
  m_fields.statusText = text::kAnalyzing;
  FollowSource();
  ShowMembers();
}

// Takes the worker's answer, a report or an error. After an error the table stays empty, as
// StartMeasurement left it.
void AnalysisWindow::ShowMeasured(MeasureResult result) {
  m_fields.measuring = false;
  m_fields.progress = 0;
  if (result.report) {
    // Take also judges the report, so the verdict is settled before ShowReport reads it.
    m_report.Take(std::move(*result.report));
    m_fields.statusText = MeasuredText(*m_report.Last(), m_measureSeconds, LastChannel(ChannelCount()));
    ShowReport();
  } else {
    m_fields.statusText = StrFormat(text::kMeasureFailedFmt, result.error.c_str());
  }
  FollowSource();
  ShowMembers();
}

// Needs a report in m_report. It runs after a measurement and again after new limits, so it
// replaces the fields rather than adding to them.
void AnalysisWindow::ShowReport() {
  const analysis::Report& report = *m_report.Last();
  m_fields.rows = ReportTable(report);
  m_fields.crosstalkChannels.clear();
  for (const analysis::ChannelRow& c : report.channels) m_fields.crosstalkChannels.push_back(c.channel);
  m_fields.crosstalkDb = report.crosstalkDb;
  m_fields.verdict = report.verdict;
  m_fields.bannerText = BannerText(report.verdict);
  m_controls.saveReport = true;
}

// ---- Limits and the report's files ----

void AnalysisWindow::OnOpenLimits() {
  // No path and an empty path both count as no choice, and the limits stay as they are.
  const std::optional<std::filesystem::path> file = m_view.ChooseLimitsFile();
  if (file && !file->empty()) LoadLimits(*file);
  ShowMembers();
}

bool AnalysisWindow::LoadLimits(const std::filesystem::path& file) {
  try {
    m_report.LoadLimits(file);
  } catch (const std::exception& e) {
    m_view.ShowMessage(e.what());
    return false;
  }
  m_fields.limitsText = PathText(file.filename());
  // The report has just been judged again, so its cell states, bounds and banner are made anew
  // from the same figures.
  if (m_report.Last()) ShowReport();
  ShowMembers();
  return true;
}

void AnalysisWindow::OnSaveReport() {
  if (!m_report.Last()) return;
  const std::optional<std::filesystem::path> file = m_view.ChooseReportFile();
  if (file && !file->empty()) SaveReport(*file);
  ShowMembers();
}

bool AnalysisWindow::SaveReport(const std::filesystem::path& jsonFile) {
  if (!m_report.Last()) return false;
  // Save names the file that failed. If that is the JUnit file, the JSON one has already been
  // written.
  if (const std::optional<std::filesystem::path> unwritten = m_report.Save(jsonFile)) {
    m_view.ShowMessage(StrFormat(text::kCannotWriteFmt, PathText(*unwritten).c_str()));
    return false;
  }
  const std::filesystem::path junitFile = JunitPathFor(jsonFile);
  m_fields.statusText =
      StrFormat(text::kSavedFmt, PathText(jsonFile.filename()).c_str(), PathText(junitFile.filename()).c_str());
  ShowMembers();
  return true;
}

}  // namespace vexlo::audio
