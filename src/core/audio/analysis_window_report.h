#pragma once
// The analysis window's report: the last measurement's figures judged
// against the limits file loaded last, the table, banner and texts the
// window makes of them, and the report's JSON and JUnit files.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/limits.h"
#include "core/analysis/report.h"
#include "core/audio/analysis_window_texts.h"

namespace vexlo::audio {

enum class CellState { kPlain, kPass, kFail, kUndecided };
CellState StateOf(analysis::CheckResult result);

struct TableCell {
  std::string text;
  CellState state = CellState::kPlain;
  std::string bounds;  // the limits the figure was checked against, e.g. "max -70"; empty when none
  bool operator==(const TableCell&) const = default;
};

using TableRow = std::array<TableCell, kAnalysisColumns>;

// The figures table of a report, one row per channel. A figure's cell takes
// the worst result of the checks on it (the clock's, the capture's, on
// every row) and lists their bounds; the verdict column is the row's
// checks together, "-" without limits.
std::vector<TableRow> ReportTable(const analysis::Report& report);

// The banner over the table: PASS, FAIL, or why there is no verdict.
const char* BannerText(analysis::Verdict verdict);

// The status line once a measurement of channels 0 to `lastChannel` is
// analysed: its seconds, rate, clock and gaps, and the band of its noise figures.
std::string MeasuredText(const analysis::Report& report, double seconds, std::uint32_t lastChannel);

// The JUnit file written beside a JSON report: "r.json" gives "r.junit.xml".
std::filesystem::path JunitPathFor(const std::filesystem::path& jsonReport);

// A crosstalk cell's text, as the map shows it on hover: channel i's tone
// as found in channel j.
std::string CrosstalkCellText(std::uint32_t from, std::uint32_t into, std::optional<analysis::Reading> db);

// A path as the window's texts show it (UTF-8).
std::string PathText(const std::filesystem::path& path);

// The limits and the last measurement's report, kept judged against them.
class MeasurementReport {
 public:
  // Reads a limits file and judges the report again. Throws, with the limits
  // as they were, when the file cannot be used (what() says why).
  void LoadLimits(const std::filesystem::path& file);
  bool HasLimits() const { return m_limits.has_value(); }

  // A new measurement's report, judged against the limits (no verdict
  // without any).
  void Take(analysis::Report report);
  void Clear() { m_report.reset(); }
  // None before a measurement's report.
  const std::optional<analysis::Report>& Last() const { return m_report; }

  // Writes the report to `jsonFile` as JSON and its checks beside it as
  // JUnit XML (JunitPathFor), in that order. The file that could not be
  // written, which ends it; none once both are. Nothing without a report.
  std::optional<std::filesystem::path> Save(const std::filesystem::path& jsonFile) const;

 private:
  std::optional<analysis::Limits> m_limits;
  std::optional<analysis::Report> m_report;
};

}  // namespace vexlo::audio
