/*
 * Turns a judged report into the window's table and texts, and into its two files.
 * MeasurementReport holds the report and the limits, and judges whenever either is replaced, so
 * the checks and verdict that ReportTable and BannerText read match the limits in force. The
 * table's columns are driven by the metric and format arrays in the texts header, which are
 * indexed alike. Saving writes the report as last judged.
 */
#include "core/audio/analysis_window_report.h"

#include <fstream>
#include <utility>

#include "core/util/strfmt.h"

namespace vexlo::audio {

namespace text = analysis_text;

namespace {

// Closing before the test flushes the buffer, so a write that fails only at the end still returns
// false, as does a file that could not be opened. Binary mode keeps line endings as they were
// made.
bool WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

// A figure's cell: its text, the worst result of the checks on it and their bounds.
TableCell FigureCell(const analysis::Report& report, std::size_t row, analysis::Metric metric, const char* format) {
  TableCell cell;
  cell.text = analysis::ReadingText(report.Figure(row, metric), format);
  // The clock's checks are the capture's: every row shows them.
  const bool ofCapture = metric == analysis::Metric::kClockPpm;
  // Stays empty when no check applies, which leaves the cell plain.
  std::optional<analysis::CheckResult> result;
  for (const analysis::Check& c : report.checks) {
    if (c.metric != metric) continue;
    // For the clock, only checks without a channel count; for other figures, only those naming
    // this row's channel, since an empty channel never equals a number.
    if (ofCapture ? c.channel.has_value() : c.channel != report.channels[row].channel) continue;
    // Fail outranks undecided, which outranks pass: pass, undecided, pass stays undecided, and a
    // later fail makes it fail.
    if (!result || c.result == analysis::CheckResult::kFail ||
        (c.result == analysis::CheckResult::kUndecided && *result == analysis::CheckResult::kPass)) {
      result = c.result;
    }
    // A check with both bounds, say -3 and 0, gives "min -3, max 0"; one with only a maximum gives
    // "max 0".
    if (c.min) StrAppendFormat(cell.bounds, "min %g", *c.min);
    if (c.max) StrAppendFormat(cell.bounds, "%smax %g", c.min ? ", " : "", *c.max);
  }
  if (result) cell.state = StateOf(*result);
  return cell;
}

}  // namespace

// A value outside the enumeration also ends as kFail, so an unknown result never shows as a pass.
CellState StateOf(analysis::CheckResult result) {
  switch (result) {
    case analysis::CheckResult::kPass: return CellState::kPass;
    case analysis::CheckResult::kUndecided: return CellState::kUndecided;
    case analysis::CheckResult::kFail: break;
  }
  return CellState::kFail;
}

std::vector<TableRow> ReportTable(const analysis::Report& report) {
  std::vector<TableRow> rows;
  for (std::size_t row = 0; row < report.channels.size(); ++row) {
    TableRow cells;
    for (std::size_t col = 0; col < kAnalysisColumns; ++col) {
      TableCell& cell = cells[col];
      // Empty for the channel and verdict columns. Those are handled first, so the last branch can
      // dereference it.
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
        cell = FigureCell(report, row, *metric, text::kColumnFormats[col]);
      }
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

const char* BannerText(analysis::Verdict verdict) {
  switch (verdict) {
    case analysis::Verdict::kPass: return text::kPass;
    case analysis::Verdict::kFail: return text::kFail;
    case analysis::Verdict::kInconclusive: return text::kInconclusive;
    case analysis::Verdict::kNone: break;
  }
  return text::kNoVerdict;
}

std::string MeasuredText(const analysis::Report& report, double seconds, std::uint32_t lastChannel) {
  // The unit is added only to a clock that was measured; without one the text is a bare "-".
  const std::string clock =
      report.clockPpm ? analysis::ReadingText(report.ClockFigure(), "%+.1f") + " ppm" : std::string(text::kNoFigure);
  const char* weighting = report.weighting == analysis::Weighting::kA ? text::kAWeighted : text::kUnweighted;
  const std::string band = StrFormat(text::kBandFmt, report.bandLowHz, report.bandHighHz, weighting);
  return StrFormat(text::kMeasuredFmt, seconds, lastChannel, report.sampleRate, clock.c_str(),
                   static_cast<unsigned>(report.gaps.size()), band.c_str());
}

std::filesystem::path JunitPathFor(const std::filesystem::path& jsonReport) {
  std::filesystem::path junit = jsonReport;
  // Removes only the last extension, and += then appends without a separator: "run.1.json" becomes
  // "run.1", then "run.1.junit.xml".
  junit.replace_extension();
  junit += text::kJunitSuffix;
  return junit;
}

// Three cases: no reading, a measured one, and one below the floor, whose value is then shown as
// the bound.
std::string CrosstalkCellText(std::uint32_t from, std::uint32_t into, std::optional<analysis::Reading> db) {
  if (!db) return StrFormat(text::kCrosstalkNoneFmt, from, into);
  return StrFormat(db->Measured() ? text::kCrosstalkCellFmt : text::kCrosstalkBelowFmt, from, into, db->value);
}

std::string PathText(const std::filesystem::path& path) {
  // u8string yields char8_t, which std::string does not accept directly, so the bytes are copied
  // one by one.
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

void MeasurementReport::LoadLimits(const std::filesystem::path& file) {
  // If Load throws, the assignment never happens and the report is not judged again.
  m_limits = analysis::Limits::Load(file);
  if (m_report) analysis::Judge(*m_report, &*m_limits);
}

void MeasurementReport::Take(analysis::Report report) {
  m_report = std::move(report);
  // Judged even without limits, with a null pointer, so that a report is never held unjudged.
  analysis::Judge(*m_report, m_limits ? &*m_limits : nullptr);
}

std::optional<std::filesystem::path> MeasurementReport::Save(const std::filesystem::path& jsonFile) const {
  if (!m_report) return std::nullopt;
  const std::filesystem::path junitFile = JunitPathFor(jsonFile);
  // Both texts are made before the first file is opened, so an exception while making either
  // leaves existing files untouched.
  for (const auto& [path, content] :
       {std::pair(jsonFile, analysis::ReportJson(*m_report)),
        std::pair(junitFile, analysis::ReportJunit(*m_report, text::kJunitSuite))}) {
    if (!WriteFile(path, content)) return path;
  }
  return std::nullopt;
}

}  // namespace vexlo::audio
