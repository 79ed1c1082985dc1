// The analysis window's live spectrum without the window: a block made into
// its spectrum, marks and readout, from samples as a history keeps them or
// as fractions of full scale; which harmonics are marked; and the peak hold
// from one frame to the next.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/analysis_window_spectrum.h"
#include "support/tone_signals.h"

namespace vexlo {
namespace {

using audio::SpectrumFrame;
using audio::SpectrumMarker;
using audio::SpectrumResult;

// A 1 kHz tone at -3 dBFS with a -60 dBc third and a -80 dBc second
// harmonic, as 16-bit codes.
std::vector<std::int16_t> ToneCodes(std::size_t n) {
  const double fundamental = testing::DbToAmplitude(-3.0);
  const std::vector<double> x =
      testing::Tones(n, 48000.0,
                     {{1000.0, fundamental}, {2000.0, fundamental * testing::DbToAmplitude(-80.0)},
                      {3000.0, fundamental * testing::DbToAmplitude(-60.0)}});
  std::vector<std::int16_t> codes;
  for (const double v : x) codes.push_back(static_cast<std::int16_t>(std::lround(v * 32768.0)));
  return codes;
}

const SpectrumMarker* Marker(const SpectrumResult& r, int order) {
  for (const SpectrumMarker& m : r.markers) {
    if (m.order == order) return &m;
  }
  return nullptr;
}

// The same block as a history keeps it and as fractions of full scale
// gives the same spectrum; the job's buffers and generation come back.
TEST(AnalysisWindowSpectrum, MakesTheSpectrumMarksAndReadoutOfABlock) {
  const std::vector<std::int16_t> codes = ToneCodes(audio::kSpectrumFftSize);
  audio::SpectrumMaker maker;

  audio::SpectrumJob kept;
  kept.kept = codes;
  kept.sampleRate = 48000.0;
  kept.generation = 7;
  const SpectrumResult fromKept = maker.Make(kept);

  audio::SpectrumJob fractions;
  for (const std::int16_t c : codes) fractions.samples.push_back(c / 32768.0);
  fractions.sampleRate = 48000.0;
  const SpectrumResult fromFractions = maker.Make(fractions);

  EXPECT_EQ(fromKept.dbfs, fromFractions.dbfs);
  EXPECT_EQ(fromKept.kept, codes) << "handed back for the next job";
  EXPECT_EQ(fromKept.samples, fractions.samples) << "the conversion's buffer, handed back too";
  EXPECT_EQ(fromKept.generation, 7u);
  EXPECT_EQ(fromKept.sampleRate, 48000.0);
  EXPECT_EQ(fromKept.blockSamples, audio::kSpectrumFftSize);
  EXPECT_EQ(fromKept.dbfs.size(), audio::kSpectrumFftSize / 2);
  EXPECT_LT(fromKept.floorDbfs, -120.0);

  ASSERT_FALSE(fromKept.markers.empty());
  EXPECT_EQ(fromKept.markers[0].order, 1);
  EXPECT_NEAR(fromKept.markers[0].frequencyHz, 1000.0, 0.01);
  EXPECT_NEAR(fromKept.markers[0].dbfs, -3.0, 0.05);
  const SpectrumMarker* second = Marker(fromKept, 2);
  const SpectrumMarker* third = Marker(fromKept, 3);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_NEAR(second->levelDbc, -80.0, 0.5);
  EXPECT_NEAR(third->levelDbc, -60.0, 0.1);
  EXPECT_NEAR(third->dbfs, -63.0, 0.1);
  EXPECT_EQ(Marker(fromKept, 4), nullptr) << "only the rounding there";

  const std::string readout = audio::ToneReadout(fromKept.tone, fromKept.markers);
  EXPECT_EQ(readout.rfind("1000.000 Hz  -3.00 dBFS  THD -60.0 dB  H2 ", 0), 0u) << readout;
  EXPECT_NE(readout.find(" dBc  H3 -60.0 dBc"), std::string::npos) << readout;

  // A capture's first blocks are shorter than the transform: still every
  // bin, worked out from the samples there are.
  audio::SpectrumJob shortJob;
  shortJob.kept.assign(codes.begin(), codes.begin() + 4096);
  shortJob.sampleRate = 48000.0;
  const SpectrumResult fromShort = maker.Make(shortJob);
  EXPECT_EQ(fromShort.blockSamples, 4096u);
  EXPECT_EQ(fromShort.dbfs.size(), audio::kSpectrumFftSize / 2);
  ASSERT_FALSE(fromShort.markers.empty());
  EXPECT_NEAR(fromShort.markers[0].frequencyHz, 1000.0, 0.1);
}

// A harmonic is marked when found above its own floor, 10 dB above the
// spectrum's floor and not below -150 dBFS; the fundamental always is.
TEST(AnalysisWindowSpectrum, MarksTheHarmonicsThatStandOut) {
  struct Case {
    const char* name;
    double levelDbc;      // of a full-scale fundamental: its dBFS too
    double ownFloorDb;    // the harmonic's, below which it is noise
    double spectrumDbfs;  // the spectrum's floor
    bool marked;
  };
  const Case cases[] = {
      {"well above everything", -60.0, -120.0, -130.0, true},
      {"exactly 10 dB above the spectrum's floor", -60.0, -120.0, -70.0, true},
      {"less than 10 dB above it", -60.0, -120.0, -69.0, false},
      {"at -150 dBFS", -150.0, -200.0, -300.0, true},
      {"below -150 dBFS, however low the floor", -150.5, -200.0, -300.0, false},
      {"under its own floor", -60.0, -50.0, -130.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analysis::ToneFigures tone;
    tone.frequencyHz = 1000.0;
    tone.amplitude = 1.0;
    tone.harmonics.push_back({3, 3000.0, 0.0, 0.0, c.levelDbc, c.ownFloorDb});
    const std::vector<SpectrumMarker> markers = audio::SpectrumMarkers(tone, c.spectrumDbfs);
    ASSERT_EQ(markers.size(), c.marked ? 2u : 1u);
    EXPECT_EQ(markers[0].order, 1);
    EXPECT_EQ(markers[0].dbfs, 0.0);
    EXPECT_EQ(markers[0].levelDbc, 0.0);
    if (c.marked) {
      EXPECT_EQ(markers[1].order, 3);
      EXPECT_EQ(markers[1].frequencyHz, 3000.0);
      EXPECT_EQ(markers[1].dbfs, c.levelDbc);
      EXPECT_EQ(markers[1].levelDbc, c.levelDbc);
    }
  }
  EXPECT_TRUE(audio::SpectrumMarkers(analysis::ToneFigures{}, -130.0).empty()) << "no tone, no marks";
}

TEST(AnalysisWindowSpectrum, ReadoutShowsTheToneItsThdAndTheMarkedHarmonics) {
  struct Case {
    const char* name;
    std::optional<double> thdDb;
    std::optional<double> thdFloorDb;
    std::vector<SpectrumMarker> markers;
    std::string expected;
  };
  const std::vector<SpectrumMarker> marked = {
      {1, 1000.0, -3.0, 0.0}, {2, 2000.0, -83.0, -80.0}, {3, 3000.0, -63.0, -60.04}};
  const Case cases[] = {
      {"the tone alone", std::nullopt, std::nullopt, {}, "1000.000 Hz  -3.00 dBFS"},
      {"THD measured", -60.0, -100.0, {}, "1000.000 Hz  -3.00 dBFS  THD -60.0 dB"},
      {"THD below its floor", -130.0, -110.0, {}, "1000.000 Hz  -3.00 dBFS  THD <-110.0 dB"},
      {"the harmonics marked, in order", -60.0, std::nullopt, marked,
       "1000.000 Hz  -3.00 dBFS  THD -60.0 dB  H2 -80.0 dBc  H3 -60.0 dBc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analysis::ToneFigures tone;
    tone.frequencyHz = 1000.0;
    tone.levelDbfs = -3.0;
    tone.thdDb = c.thdDb;
    tone.thdFloorDb = c.thdFloorDb;
    EXPECT_EQ(audio::ToneReadout(tone, c.markers), c.expected);
  }
  EXPECT_EQ(audio::ToneReadout(analysis::ToneFigures{}, {}), "No tone");
}

// The hold keeps each bin's most of the whole blocks shown since it was
// cleared; a short block holds nothing, nor does a frame without hold.
TEST(AnalysisWindowSpectrum, PeakHoldKeepsTheMostOfWholeBlocks) {
  struct Step {
    const char* name;
    std::size_t blockSamples;
    std::vector<double> dbfs;
    bool hold;
    std::vector<double> held;
  };
  // Frames of 8-point transforms: a whole block is 8 samples.
  const Step steps[] = {
      {"a short block", 4, {-10, -20, -30, -40}, true, {}},
      {"the first whole block", 8, {-50, -10, -60, -40}, true, {-50, -10, -60, -40}},
      {"each bin raised to the higher", 8, {-40, -30, -70, -20}, true, {-40, -10, -60, -20}},
      {"a short block again leaves the hold", 4, {0, 0, 0, 0}, true, {-40, -10, -60, -20}},
      {"hold off", 8, {-45, -45, -45, -45}, false, {}},
      {"hold on: from the frame shown", 8, {-50, -50, -50, -50}, true, {-50, -50, -50, -50}},
  };
  SpectrumFrame frame;
  frame.fftSize = 8;
  frame.serial = 41;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    SpectrumResult r;
    r.sampleRate = 48000.0;
    r.blockSamples = s.blockSamples;
    r.dbfs = s.dbfs;
    r.markers = {{1, 1000.0, -3.0, 0.0}};
    r.floorDbfs = -120.0;
    const std::uint64_t serial = frame.serial;
    audio::UpdateFrame(r, 3, s.hold, frame);
    EXPECT_EQ(frame.serial, serial + 1);
    EXPECT_EQ(frame.channel, 3u);
    EXPECT_EQ(frame.sampleRate, 48000.0);
    EXPECT_EQ(frame.blockSamples, s.blockSamples);
    EXPECT_EQ(frame.dbfs, s.dbfs);
    ASSERT_EQ(frame.markers.size(), 1u);
    EXPECT_EQ(frame.floorDbfs, -120.0);
    EXPECT_EQ(frame.peakDbfs, s.held);
  }

  // Cleared, the hold starts again from the frame shown, if it is of a whole block.
  struct Clear {
    const char* name;
    std::size_t blockSamples;
    bool hold;
    bool fromFrame;
  };
  const Clear clears[] = {
      {"whole block, hold on", 8, true, true},
      {"whole block, hold off", 8, false, false},
      {"short block, hold on", 4, true, false},
  };
  for (const Clear& c : clears) {
    SCOPED_TRACE(c.name);
    frame.blockSamples = c.blockSamples;
    frame.dbfs = {-1, -2, -3, -4};
    frame.peakDbfs = {0, 0, 0, 0};
    audio::ClearPeakHold(c.hold, frame);
    EXPECT_EQ(frame.peakDbfs, c.fromFrame ? frame.dbfs : std::vector<double>{});
  }
}

}  // namespace
}  // namespace vexlo
