// The analysis window's report without the window: a report's table with
// each figure in the colour of its checks, judged again when other limits
// come, the banner and status texts, and the report's two files.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/analysis_window_report.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

using analysis::Reading;
using audio::CellState;
using audio::TableCell;
using audio::TableRow;

constexpr CellState kPlain = CellState::kPlain;
constexpr CellState kPass = CellState::kPass;
constexpr CellState kFail = CellState::kFail;
constexpr CellState kUndecided = CellState::kUndecided;

// A row of these texts, every cell plain and without bounds.
TableRow PlainRow(const std::array<const char*, audio::kAnalysisColumns>& texts) {
  TableRow row;
  for (std::size_t col = 0; col < row.size(); ++col) row[col] = {texts[col], kPlain, ""};
  return row;
}

// Channel 0 with a -60 dB THD; channel 3 with THD and noise below their
// floors, delayed and with channel 0's tone leaking into it; the clock.
analysis::Report TwoChannels() {
  analysis::Report report;
  report.sampleRate = 48000;
  analysis::ChannelRow a;
  a.channel = 0;
  a.frequencyHz = 1000.0;
  a.levelDbfs = Reading{-6.0};
  a.peakDbfs = Reading{-3.0};
  a.dcOffset = 0.0001;
  a.thdDb = Reading{-60.0};
  a.thdnDb = Reading{-58.0};
  a.snrDb = Reading{90.0};
  a.noiseDbfs = Reading{-100.0};
  analysis::ChannelRow b;
  b.channel = 3;
  b.frequencyHz = 700.0;
  b.levelDbfs = Reading{-6.0};
  b.peakDbfs = Reading{-3.0};
  b.dcOffset = 0.0;
  b.clipped = 2;
  b.thdDb = Reading{-110.0, Reading::Kind::kBelow};
  b.thdnDb = Reading{-100.0};
  b.snrDb = Reading{100.0};
  b.noiseDbfs = Reading{-120.0, Reading::Kind::kBelow};
  b.delaySamples = 0.25;
  report.channels = {a, b};
  report.crosstalkDb = {{std::nullopt, Reading{-70.04}}, {std::nullopt, std::nullopt}};
  report.clockPpm = -25.0;
  report.bandLowHz = 20.0;
  report.bandHighHz = 20000.0;
  return report;
}

// The table before and after limits: without them every cell is plain and
// there is no verdict; with them each checked figure takes its check's
// colour and bounds (the clock's on every row), and the verdict column the
// row's checks together.
TEST(AnalysisWindowReport, TableShowsEachFigureInTheColourOfItsChecks) {
  testing::TempDir dir;
  audio::MeasurementReport results;
  EXPECT_FALSE(results.Last().has_value());
  results.Take(TwoChannels());
  ASSERT_TRUE(results.Last().has_value());
  EXPECT_EQ(results.Last()->verdict, analysis::Verdict::kNone);

  const TableRow plainA = PlainRow({"0", "1000.000", "-6.00", "-3.00", "-60.0", "-58.0", "90.0", "-100.0", "+0.00010",
                                    "0", "-", "-", "-25.0", "-"});
  const TableRow plainB = PlainRow({"3", "700.000", "-6.00", "-3.00", "<-110.0", "-100.0", "100.0", "<-120.0",
                                    "+0.00000", "2", "0.250", "-70.0", "-25.0", "-"});
  EXPECT_EQ(audio::ReportTable(*results.Last()), (std::vector<TableRow>{plainA, plainB}));

  // THD fails on channel 0 and passes below its floor on channel 3, whose
  // noise lies below a floor above its bound: undecided.
  testing::WriteFileContent(dir.Path() / "l.json", R"({"thdDb": {"max": -70}, "clockPpm": {"min": -100, "max": 100},
                                   "channels": {"3": {"noiseDbfs": {"max": -125}}}})");
  results.LoadLimits(dir.Path() / "l.json");
  EXPECT_TRUE(results.HasLimits());
  EXPECT_EQ(results.Last()->verdict, analysis::Verdict::kFail);
  TableRow judgedA = plainA;
  judgedA[4] = {"-60.0", kFail, "max -70"};
  judgedA[12] = {"-25.0", kPass, "min -100, max 100"};
  judgedA[13] = {"FAIL", kFail, ""};
  TableRow judgedB = plainB;
  judgedB[4] = {"<-110.0", kPass, "max -70"};
  judgedB[7] = {"<-120.0", kUndecided, "max -125"};
  judgedB[12] = {"-25.0", kPass, "min -100, max 100"};
  judgedB[13] = {"UNDECIDED", kUndecided, ""};
  EXPECT_EQ(audio::ReportTable(*results.Last()), (std::vector<TableRow>{judgedA, judgedB}));

  // A limits file that cannot be used says why and leaves the limits: a new
  // report is judged against the old ones.
  testing::WriteFileContent(dir.Path() / "bad.json", R"({"thdDb": {"max": "low"}})");
  for (const char* file : {"bad.json", "missing.json"}) {
    SCOPED_TRACE(file);
    EXPECT_ANY_THROW(results.LoadLimits(dir.Path() / file));
  }
  results.Take(TwoChannels());
  EXPECT_EQ(results.Last()->verdict, analysis::Verdict::kFail);
  EXPECT_EQ(audio::ReportTable(*results.Last()), (std::vector<TableRow>{judgedA, judgedB}));
  results.Clear();
  EXPECT_FALSE(results.Last().has_value());
}

TEST(AnalysisWindowReport, BannerAndStatusTexts) {
  struct Banner {
    analysis::Verdict verdict;
    std::string text;
  };
  for (const Banner& b : {Banner{analysis::Verdict::kPass, "PASS"}, Banner{analysis::Verdict::kFail, "FAIL"},
                          Banner{analysis::Verdict::kInconclusive, audio::analysis_text::kInconclusive},
                          Banner{analysis::Verdict::kNone, "No verdict: open a limits file"}}) {
    EXPECT_EQ(audio::BannerText(b.verdict), b.text);
  }

  analysis::Report report = TwoChannels();
  EXPECT_EQ(audio::MeasuredText(report, 1.0, 7),
            "Measured 1 s of channels 0-7 at 48000 Hz; clock -25.0 ppm, 0 gaps; "
            "THD+N, noise and SNR over 20-20000 Hz, unweighted");
  report.clockUncertaintyPpm = 3.5;
  EXPECT_NE(audio::MeasuredText(report, 1.0, 7).find("; clock -25.0±3.5 ppm, 0 gaps; "), std::string::npos);
  report.clockPpm.reset();
  report.gaps = {{0, "lost", 0.5, 0, 960}, {3, "short", 0.7, 480, 0}};
  report.bandLowHz = 22.4;
  report.bandHighHz = 22400.0;
  report.weighting = analysis::Weighting::kA;
  EXPECT_EQ(audio::MeasuredText(report, 2.5, 3),
            "Measured 2.5 s of channels 0-3 at 48000 Hz; clock -, 2 gaps; "
            "THD+N, noise and SNR over 22.4-22400 Hz, A-weighted");
}

// The report as JSON and its checks as JUnit XML beside it; the file that
// cannot be written is named, and writing stops there.
TEST(AnalysisWindowReport, SavesTheReportAndItsJunitFileBesideIt) {
  testing::TempDir dir;
  audio::MeasurementReport results;
  EXPECT_EQ(results.Save(dir.Path() / "none.json"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "none.json")) << "nothing to save";

  testing::WriteFileContent(dir.Path() / "l.json", R"({"thdDb": {"max": -70}})");
  results.LoadLimits(dir.Path() / "l.json");
  results.Take(TwoChannels());
  const analysis::Report& report = *results.Last();

  EXPECT_EQ(results.Save(dir.Path() / "r.json"), std::nullopt);
  EXPECT_EQ(testing::FileContent(dir.Path() / "r.json"), analysis::ReportJson(report));
  EXPECT_EQ(testing::FileContent(dir.Path() / "r.junit.xml"), analysis::ReportJunit(report, "vexlo analysis"));

  const std::filesystem::path missing = dir.Path() / "no such folder" / "r.json";
  EXPECT_EQ(results.Save(missing), missing);

  // A folder where the JUnit file would go: the JSON file is written, the
  // JUnit file is not.
  std::filesystem::create_directory(dir.Path() / "s.junit.xml");
  EXPECT_EQ(results.Save(dir.Path() / "s.json"), dir.Path() / "s.junit.xml");
  EXPECT_EQ(testing::FileContent(dir.Path() / "s.json"), analysis::ReportJson(report));
}

}  // namespace
}  // namespace vexlo
