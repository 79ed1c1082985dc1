// The analysis window's logic over the audio window's, on the simulated
// board: the live spectrum's sources (the audio window's capture, a capture
// of its own, the measurement) and its marks, a measurement of every channel
// on a board whose faults are known, judged against limits files, the
// report's files, and stopping or closing while it captures.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/report.h"
#include "core/app/null_views.h"
#include "core/audio/analysis_window.h"
#include "core/audio/audio_eval.h"
#include "core/handover/blocking_waker.h"
#include "core/sim/sim_scenario.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using audio::AnalysisWindow;
using audio::CellState;
namespace text = audio::analysis_text;

// Only against a hang: waits are for conditions, never for a time.
constexpr auto kHangGuard = std::chrono::seconds(120);

class RecordingView : public audio::AnalysisWindowView {
 public:
  // The members are the fields: a test sets them and calls the handler.
  void ReadFields() override {}
  void WriteFields() override { ++writes; }
  void ShowSpectrum() override { ++spectra; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::optional<std::filesystem::path> ChooseLimitsFile() override { return limitsChoice; }
  std::optional<std::filesystem::path> ChooseReportFile() override { return reportChoice; }
  void EndDialog() override { ++ends; }

  std::optional<std::filesystem::path> limitsChoice;
  std::optional<std::filesystem::path> reportChoice;
  std::vector<std::string> messages;
  int writes = 0;
  int spectra = 0;
  int ends = 0;
};

sim::BoardSettings Faults() { return sim::LoadScenario(std::string(VEXLO_SCENARIOS) + "/analysis-faults.json"); }

// The audio window's logic on a started panel, and the analysis window over
// it. One waker serves both, as the UI thread's event loop does.
struct AnalysisWindowLogic : ::testing::Test {
  void Open(sim::BoardSettings settings = {}, bool audioCapturing = false) {
    p = std::make_unique<testing::PanelOnSim>(std::move(settings));
    p->panel.OnInitDialog();
    eval = std::make_unique<audio::AudioEval>(p->panel, p->board.TwGetDeviceHandle(0), evalView, osc, loop);
    ASSERT_TRUE(eval->OnInitDialog());
    if (audioCapturing) {
      eval->Fields().limit = audio::kMaxLimit;
      eval->Fields().start = 1;
      eval->OnStart();
      ASSERT_TRUE(eval->Capturing());
    }
    window = std::make_unique<AnalysisWindow>(*eval, p->board, view, loop);
    window->OnInitDialog();
  }
  void TearDown() override {
    window.reset();
    eval.reset();
  }

  // Runs the event loop's part, wakes and the refresh timer, until `done`.
  template <typename Condition>
  bool RunUntil(Condition done) {
    const auto guard = std::chrono::steady_clock::now() + kHangGuard;
    while (!done() && std::chrono::steady_clock::now() < guard) {
      (void)loop.WaitFor(std::chrono::milliseconds(20));
      eval->DeliverPacket();
      if (window) {
        window->OnWake();
        window->OnRefresh();
      }
    }
    return done();
  }
  bool Measured() {
    window->OnMeasure();
    return RunUntil([this] { return !window->Fields().measuring; });
  }
  const audio::SpectrumMarker* Marker(int order) const {
    for (const audio::SpectrumMarker& m : window->Spectrum().markers) {
      if (m.order == order) return &m;
    }
    return nullptr;
  }
  bool AnyCapturing() const {
    for (std::uint32_t c = 0; c < 8; ++c) {
      if (p->board.AudioCapturing(c)) return true;
    }
    return false;
  }
  const audio::TableCell& Cell(std::size_t row, std::size_t column) const {
    return window->Fields().rows.at(row).at(column);
  }

  std::unique_ptr<testing::PanelOnSim> p;
  app::NullEvalView evalView;
  audio::OscTrace osc;
  handover::BlockingWaker loop;
  std::unique_ptr<audio::AudioEval> eval;
  RecordingView view;
  std::unique_ptr<AnalysisWindow> window;
  testing::TempDir dir;
};

constexpr std::size_t kFreq = 1;
constexpr std::size_t kLevel = 2;
constexpr std::size_t kThd = 4;
constexpr std::size_t kNoise = 7;
constexpr std::size_t kDc = 8;
constexpr std::size_t kDelay = 10;
constexpr std::size_t kXtalk = 11;
constexpr std::size_t kClock = 12;
constexpr std::size_t kVerdict = 13;

// ---- Files and texts ----

TEST(AnalysisWindowTexts, JunitFileGoesBesideTheReport) {
  EXPECT_EQ(audio::JunitPathFor("out/r.json"), std::filesystem::path("out/r.junit.xml"));
  EXPECT_EQ(audio::JunitPathFor("r"), std::filesystem::path("r.junit.xml"));
  EXPECT_EQ(audio::JunitPathFor("a.b.json"), std::filesystem::path("a.b.junit.xml"));
  EXPECT_EQ(audio::CrosstalkCellText(0, 1, analysis::Reading{-70.04}), "Channel 0 into channel 1: -70.0 dB");
  EXPECT_EQ(audio::CrosstalkCellText(0, 3, analysis::Reading{-103.61, analysis::Reading::Kind::kBelow}),
            "Channel 0 into channel 3: below -103.6 dB, the floor this capture resolves");
  EXPECT_EQ(audio::CrosstalkCellText(2, 2, std::nullopt), "Channel 2 into channel 2: -");
}

// ---- The live spectrum ----

// With the audio window idle the window captures the channel that window
// has selected, and shows its spectrum: 32,768 bins of a 65,536-point
// transform, the fundamental marked where the board puts it.
TEST_F(AnalysisWindowLogic, OpensOnTheAudioWindowsChannelCapturedHere) {
  Open(Faults());
  EXPECT_EQ(window->Fields().channelEntries, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(window->Fields().channelSelection, 4);  // listed channel 0 streams channel 4
  EXPECT_EQ(window->LiveChannel(), 4u);
  EXPECT_TRUE(window->CapturesLive());
  EXPECT_EQ(window->Fields().sourceText, "Channel 4, captured here");
  EXPECT_EQ(window->Fields().limitsText, "No limits");
  EXPECT_TRUE(window->Controls().measure);
  EXPECT_TRUE(window->Controls().channelList);
  EXPECT_FALSE(window->Controls().saveReport);
  EXPECT_TRUE(p->board.AudioCapturing(4));

  ASSERT_TRUE(RunUntil([&] { return window->Spectrum().blockSamples == audio::kSpectrumFftSize; }));
  const audio::SpectrumFrame& s = window->Spectrum();
  EXPECT_EQ(s.channel, 4u);
  EXPECT_EQ(s.sampleRate, 48000.0);
  EXPECT_EQ(s.dbfs.size(), 32768u);
  ASSERT_FALSE(s.markers.empty());
  // Channel 4: 1250 Hz at -10 dBFS.
  EXPECT_EQ(s.markers[0].order, 1);
  EXPECT_NEAR(s.markers[0].frequencyHz, 1250.0, 0.01);
  EXPECT_NEAR(s.markers[0].dbfs, -10.0, 0.05);
  EXPECT_LT(s.floorDbfs, -120.0);
  EXPECT_GT(view.spectra, 0);
}

// Channel 2 carries a -60 dBc third and a -80 dBc second harmonic: both are
// marked at their frequency and height, and the spectrum itself peaks
// there. The peak hold keeps the most each bin read until cleared.
TEST_F(AnalysisWindowLogic, LiveSpectrumMarksTheHarmonicsWithPeakHold) {
  Open(Faults());
  window->Fields().channelSelection = 2;
  window->OnChannelChange();
  EXPECT_EQ(window->Fields().sourceText, "Channel 2, captured here");
  EXPECT_TRUE(p->board.AudioCapturing(2));
  EXPECT_FALSE(p->board.AudioCapturing(4)) << "one live capture at a time";

  ASSERT_TRUE(RunUntil([&] {
    return window->Spectrum().channel == 2 && window->Spectrum().blockSamples == audio::kSpectrumFftSize;
  }));
  const audio::SpectrumFrame& s = window->Spectrum();
  const audio::SpectrumMarker* fundamental = Marker(1);
  const audio::SpectrumMarker* second = Marker(2);
  const audio::SpectrumMarker* third = Marker(3);
  ASSERT_NE(fundamental, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_NEAR(fundamental->frequencyHz, 1000.0, 0.01);
  EXPECT_NEAR(fundamental->dbfs, -3.0, 0.05);
  EXPECT_NEAR(third->frequencyHz, 3000.0, 0.01);
  EXPECT_NEAR(third->levelDbc, -60.0, 0.1);
  EXPECT_NEAR(third->dbfs, -63.0, 0.1);
  EXPECT_NEAR(second->levelDbc, -80.0, 0.5);
  // Only what stands out of the floor is marked: the eighth harmonic, the
  // rounding's at -152 dBc, is too low to tell from it.
  for (const audio::SpectrumMarker& m : s.markers) {
    if (m.order > 1) {
      EXPECT_GE(m.dbfs, std::max(s.floorDbfs + audio::kMarkAboveFloorDb, audio::kMarkFloorDbfs)) << m.order;
    }
  }
  // Nor is what its 16-bit rounding puts on the 1 kHz tone's harmonics (a
  // period of 48 samples), under the floor of those lines: the fourth, say.
  EXPECT_EQ(Marker(4), nullptr);
  EXPECT_EQ(Marker(8), nullptr);
  // 3 kHz is bin 4096 exactly, where the window reads a tone's own height.
  const double binHz = 48000.0 / 65536;
  EXPECT_NEAR(s.dbfs[4096], -63.0, 0.2);
  EXPECT_NEAR(s.dbfs[static_cast<std::size_t>(std::lround(2000.0 / binHz))], -83.0, 0.6);
  EXPECT_NE(window->Fields().readoutText.find("1000.000 Hz  -3.00 dBFS  THD -60.0 dB"), std::string::npos)
      << window->Fields().readoutText;
  EXPECT_NE(window->Fields().readoutText.find("H3 -60.0 dBc"), std::string::npos) << window->Fields().readoutText;

  // Each new frame raises the held line to the higher of the two in every
  // bin. (A tone whose period divides the packet gives identical frames, so
  // the held line is compared with the frames seen, not with a guess.)
  ASSERT_EQ(s.peakDbfs.size(), s.dbfs.size());
  std::vector<double> held = s.peakDbfs;
  for (int frame = 0; frame < 3; ++frame) {
    const std::uint64_t before = s.serial;
    ASSERT_TRUE(RunUntil([&] { return s.serial != before; }));
    ASSERT_EQ(s.serial, before + 1) << "one frame at a time";
    for (std::size_t k = 0; k < held.size(); ++k) held[k] = std::max(held[k], s.dbfs[k]);
    ASSERT_EQ(s.peakDbfs, held) << frame;
  }
  const std::uint64_t serial = s.serial;
  window->OnClearPeakHold();
  EXPECT_EQ(s.peakDbfs, s.dbfs);
  window->Fields().peakHold = 0;
  window->OnPeakHold();
  EXPECT_TRUE(s.peakDbfs.empty());
  ASSERT_TRUE(RunUntil([&] { return window->Spectrum().serial > serial + 3; }));
  EXPECT_TRUE(s.peakDbfs.empty());
}

// While the audio window captures, the spectrum is of its channel, from its
// samples: no capture of the window's own, no channel choice and no
// measurement, which needs that channel too. Once it stops, the window
// captures the channel itself.
TEST_F(AnalysisWindowLogic, FollowsTheAudioWindowsCapture) {
  Open({}, true);  // real time: the audio window's capture outlasts the test
  EXPECT_EQ(window->Fields().sourceText, "Channel 4 from the audio window's capture");
  EXPECT_FALSE(window->CapturesLive());
  EXPECT_FALSE(window->Controls().channelList);
  EXPECT_FALSE(window->Controls().measure);
  EXPECT_EQ(window->Fields().statusText, text::kMeasureBlocked);
  window->OnMeasure();
  EXPECT_FALSE(window->MeasureCapturing());
  EXPECT_FALSE(window->Fields().measuring);

  ASSERT_TRUE(RunUntil([&] { return !window->Spectrum().markers.empty(); }));
  // The board's default for channel 4: 1250 Hz at -6 dBFS.
  EXPECT_NEAR(window->Spectrum().markers[0].frequencyHz, 1250.0, 0.05);
  EXPECT_NEAR(window->Spectrum().markers[0].dbfs, -6.0, 0.05);
  EXPECT_LE(window->Spectrum().blockSamples, eval->History().Total());

  eval->Fields().start = 0;
  eval->OnStart();
  window->OnRefresh();
  EXPECT_TRUE(window->CapturesLive());
  EXPECT_TRUE(p->board.AudioCapturing(4));
  EXPECT_EQ(window->Fields().sourceText, "Channel 4, captured here");
  EXPECT_TRUE(window->Controls().channelList);
  EXPECT_TRUE(window->Controls().measure);
  EXPECT_EQ(window->Fields().statusText, "");
  EXPECT_TRUE(window->Spectrum().dbfs.empty()) << "the audio window's spectrum is not this capture's";
}

// ---- Measuring every channel ----

// Every channel's figures as the board's faults make them, each cell green
// or red against the limits, the verdict, and the crosstalk matrix.
TEST_F(AnalysisWindowLogic, MeasuresEveryChannelAndJudgesItAgainstTheLimits) {
  Open(Faults());
  const std::filesystem::path limits = dir.Path() / "thd.json";
  testing::WriteFileContent(limits, R"({"thdDb": {"max": -70}, "clockPpm": {"min": -100, "max": 100}})");
  view.limitsChoice = limits;
  window->OnOpenLimits();
  EXPECT_EQ(window->Fields().limitsText, "thd.json");

  window->OnMeasure();
  EXPECT_TRUE(window->Fields().measuring);
  EXPECT_TRUE(window->MeasureCapturing());
  EXPECT_FALSE(window->CapturesLive()) << "the measurement captures every channel itself";
  EXPECT_EQ(window->Fields().sourceText, "Channel 4 of the measurement");
  EXPECT_FALSE(window->Controls().secondsEdit);
  ASSERT_TRUE(RunUntil([&] { return !window->Fields().measuring; }));

  const audio::AnalysisWindowFields& f = window->Fields();
  EXPECT_EQ(f.statusText,
            "Measured 1 s of channels 0-7 at 48000 Hz; clock -25.0 ppm, 0 gaps; "
            "THD+N, noise and SNR over 20-20000 Hz, unweighted");
  ASSERT_EQ(f.rows.size(), 8u);
  for (std::size_t row = 0; row < 8; ++row) EXPECT_EQ(Cell(row, 0).text, std::to_string(row));
  EXPECT_EQ(Cell(1, kFreq).text, "700.000");
  EXPECT_EQ(Cell(0, kLevel).text, "-6.00");
  EXPECT_EQ(Cell(2, kLevel).text, "-3.00");
  EXPECT_EQ(Cell(4, kDc).text, "+0.01000");
  EXPECT_EQ(Cell(5, kDelay).text, "0.250");
  EXPECT_EQ(Cell(1, kDelay).text, "-") << "700 Hz is not channel 0's tone";
  EXPECT_EQ(Cell(1, kXtalk).text, "-70.0");
  EXPECT_EQ(Cell(3, kClock).text, "-25.0");

  // THD: channel 2's third harmonic fails the -70 dB limit, every other passes.
  EXPECT_EQ(Cell(2, kThd).text, "-60.0");
  EXPECT_EQ(Cell(2, kThd).bounds, "max -70");
  EXPECT_EQ(Cell(2, kClock).bounds, "min -100, max 100");
  EXPECT_EQ(Cell(2, kLevel).bounds, "");
  for (std::size_t row = 0; row < 8; ++row) {
    const CellState expected = row == 2 ? CellState::kFail : CellState::kPass;
    EXPECT_EQ(Cell(row, kThd).state, expected) << row;
    EXPECT_EQ(Cell(row, kVerdict), (audio::TableCell{row == 2 ? "FAIL" : "PASS", expected, ""})) << row;
    EXPECT_EQ(Cell(row, kClock).state, CellState::kPass) << row;
    EXPECT_EQ(Cell(row, kLevel).state, CellState::kPlain) << "no limit on the level";
  }
  EXPECT_EQ(f.verdict, analysis::Verdict::kFail);
  EXPECT_EQ(f.bannerText, "FAIL");

  ASSERT_EQ(f.crosstalkChannels, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  ASSERT_TRUE(f.crosstalkDb.at(0).at(1).has_value());
  EXPECT_NEAR(f.crosstalkDb[0][1]->value, -70.0, 0.3);
  EXPECT_TRUE(f.crosstalkDb[0][1]->Measured());
  // Channel 3's noise hides any leak from channel 0 under its floor.
  ASSERT_TRUE(f.crosstalkDb[0][3].has_value());
  EXPECT_FALSE(f.crosstalkDb[0][3]->Measured());
  EXPECT_EQ(Cell(3, kNoise).text, "-80.8");
  EXPECT_EQ(Cell(2, kNoise).text.substr(0, 1), "<") << "channel 2 has no noise above its rounding";
  EXPECT_FALSE(f.crosstalkDb[0][0].has_value());
  EXPECT_FALSE(f.crosstalkDb[0][2].has_value()) << "channel 2 carries 1 kHz itself";
  EXPECT_TRUE(window->Controls().saveReport);
  EXPECT_TRUE(window->Controls().measure);
  EXPECT_TRUE(window->CapturesLive()) << "the live spectrum goes on";

  // Other limits judge the same figures again, without a new measurement.
  const std::filesystem::path loose = dir.Path() / "loose.json";
  testing::WriteFileContent(loose, R"({"thdDb": {"max": -50}, "channels": {"1": {"crosstalkDb": {"max": -80}}}})");
  ASSERT_TRUE(window->LoadLimits(loose));
  EXPECT_EQ(Cell(2, kThd).state, CellState::kPass);
  EXPECT_EQ(Cell(1, kXtalk).state, CellState::kFail);
  EXPECT_EQ(Cell(0, kXtalk).state, CellState::kPlain);
  EXPECT_EQ(Cell(3, kClock).state, CellState::kPlain);
  EXPECT_EQ(Cell(1, kVerdict).text, "FAIL");
  EXPECT_EQ(Cell(2, kVerdict).text, "PASS");
  EXPECT_EQ(f.bannerText, "FAIL");
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(AnalysisWindowLogic, WithoutLimitsThereIsNoVerdict) {
  Open(Faults());
  window->Fields().seconds = 0;  // below the least: one second
  ASSERT_TRUE(Measured());
  EXPECT_EQ(window->Fields().seconds, 1u);
  EXPECT_EQ(window->Fields().verdict, analysis::Verdict::kNone);
  EXPECT_EQ(window->Fields().bannerText, text::kNoVerdict);
  for (std::size_t row = 0; row < 8; ++row) {
    EXPECT_EQ(Cell(row, kVerdict), (audio::TableCell{"-", CellState::kPlain, ""}));
    EXPECT_EQ(Cell(row, kThd).state, CellState::kPlain);
  }
}

// The files the CLI writes: the report as JSON and its checks as JUnit XML
// beside it; a cancelled chooser writes nothing, a file that cannot be
// written says so.
TEST_F(AnalysisWindowLogic, SavesTheReportAsJsonAndJunit) {
  Open(Faults());
  window->OnSaveReport();  // nothing to save yet: no chooser
  testing::WriteFileContent(dir.Path() / "l.json", R"({"thdDb": {"max": -70}})");
  ASSERT_TRUE(window->LoadLimits(dir.Path() / "l.json"));
  ASSERT_TRUE(Measured());
  const analysis::Report& report = *window->LastReport();

  window->OnSaveReport();  // cancelled
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1)
      << "the limits file alone";

  view.reportChoice = dir.Path() / "r.json";
  window->OnSaveReport();
  EXPECT_EQ(testing::FileContent(dir.Path() / "r.json"), analysis::ReportJson(report));
  EXPECT_EQ(testing::FileContent(dir.Path() / "r.junit.xml"), analysis::ReportJunit(report, "vexlo analysis"));
  EXPECT_NE(testing::FileContent(dir.Path() / "r.junit.xml").find("<failure"), std::string::npos);
  EXPECT_EQ(window->Fields().statusText, "Report saved: r.json and r.junit.xml");

  const std::filesystem::path missing = dir.Path() / "no such folder" / "r.json";
  EXPECT_FALSE(window->SaveReport(missing));
  EXPECT_EQ(view.messages, std::vector<std::string>{"Cannot write " + missing.string()});
  EXPECT_EQ(window->Fields().statusText, "Report saved: r.json and r.junit.xml");
}

TEST_F(AnalysisWindowLogic, LimitsFileThatCannotBeUsedKeepsTheLimits) {
  Open(Faults());
  testing::WriteFileContent(dir.Path() / "good.json", R"({"thdDb": {"max": -70}})");
  testing::WriteFileContent(dir.Path() / "bad.json", R"({"thdDb": {"max": "low"}})");
  ASSERT_TRUE(window->LoadLimits(dir.Path() / "good.json"));
  ASSERT_TRUE(Measured());
  ASSERT_EQ(Cell(2, kThd).state, CellState::kFail);

  EXPECT_FALSE(window->LoadLimits(dir.Path() / "bad.json"));
  EXPECT_FALSE(window->LoadLimits(dir.Path() / "missing.json"));
  ASSERT_EQ(view.messages.size(), 2u);
  EXPECT_NE(view.messages[0].find("thdDb.max"), std::string::npos) << view.messages[0];
  EXPECT_NE(view.messages[1].find("missing.json"), std::string::npos) << view.messages[1];
  EXPECT_EQ(window->Fields().limitsText, "good.json");
  EXPECT_EQ(Cell(2, kThd).state, CellState::kFail);
  EXPECT_EQ(window->Fields().bannerText, "FAIL");
}

// A channel that does not open: the live spectrum and the measurement say
// so, and nothing is left capturing.
TEST_F(AnalysisWindowLogic, CaptureThatCannotStartSaysWhy) {
  sim::BoardSettings settings = Faults();
  settings.devices[0].channelOpenFails = {3};
  Open(settings);
  window->Fields().channelSelection = 3;
  window->OnChannelChange();
  EXPECT_FALSE(window->CapturesLive());
  EXPECT_EQ(window->Fields().sourceText, "Channel 3 cannot be captured: SDK channel 3 does not open");
  window->OnRefresh();  // not tried again by itself
  EXPECT_EQ(window->Fields().sourceText, "Channel 3 cannot be captured: SDK channel 3 does not open");

  window->OnMeasure();
  EXPECT_EQ(window->Fields().statusText, "Measurement failed: SDK channel 3 does not open");
  EXPECT_FALSE(window->Fields().measuring);
  EXPECT_FALSE(window->MeasureCapturing());
  EXPECT_FALSE(AnyCapturing());

  window->Fields().channelSelection = 1;
  window->OnChannelChange();
  EXPECT_TRUE(window->CapturesLive());
  EXPECT_EQ(window->Fields().sourceText, "Channel 1, captured here");
}

// Stopping a measurement, or closing the window during one, stops every
// capture: no channel streams to the window any more, and a wake that was
// still on its way finds nothing to do.
TEST_F(AnalysisWindowLogic, StoppingOrClosingMidMeasurementLeavesNothingRunning) {
  enum class How { kStop, kCancel, kDestroy };
  for (const How how : {How::kStop, How::kCancel, How::kDestroy}) {
    SCOPED_TRACE(static_cast<int>(how));
    window.reset();
    eval.reset();
    view = RecordingView{};
    Open();  // real time: ten seconds outlast the test
    window->Fields().seconds = 10;
    window->OnMeasure();
    ASSERT_TRUE(RunUntil([&] { return window->Fields().progress > 0; }));
    ASSERT_TRUE(window->MeasureCapturing());

    switch (how) {
      case How::kStop:
        window->OnMeasure();
        EXPECT_FALSE(window->MeasureCapturing());
        EXPECT_FALSE(window->Fields().measuring);
        EXPECT_EQ(window->Fields().statusText, "Measurement stopped");
        EXPECT_TRUE(window->Fields().rows.empty());
        EXPECT_FALSE(window->Controls().saveReport);
        for (std::uint32_t c = 0; c < 8; ++c) EXPECT_EQ(p->board.AudioCapturing(c), c == 4) << c;
        EXPECT_TRUE(window->CapturesLive()) << "back to the live channel";
        window->OnCancel();
        EXPECT_FALSE(AnyCapturing());
        break;
      case How::kCancel:
        window->OnCancel();
        EXPECT_EQ(view.ends, 1);
        EXPECT_FALSE(AnyCapturing());
        window->OnWake();  // a wake posted before the close
        window->OnRefresh();
        EXPECT_FALSE(AnyCapturing());
        EXPECT_FALSE(window->CapturesLive());
        break;
      case How::kDestroy:
        window.reset();
        EXPECT_FALSE(AnyCapturing());
        break;
    }
    // The channels are free for the next capture.
    eval->Fields().limit = audio::kMaxLimit;
    eval->Fields().start = 1;
    eval->OnStart();
    EXPECT_TRUE(eval->Capturing());
    eval->Fields().start = 0;
    eval->OnStart();
  }
}

}  // namespace
}  // namespace vexlo
