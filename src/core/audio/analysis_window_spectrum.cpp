/*
 * Works out a block's bins, tone, floor and marks in SpectrumMaker::Make(), and UpdateFrame() then
 * folds that result into the frame being drawn. The job's sample buffers travel through the result
 * back to the caller, which saves allocating them for each block. UpdateFrame() moves bins and
 * markers out of the result, so a readout made afterwards has to take its markers from the frame.
 * A SpectrumMaker reuses its scratch room and must run one Make() at a time.
 */
#include "core/audio/analysis_window_spectrum.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/analysis/noise_profile.h"
#include "core/analysis/report.h"
#include "core/audio/analysis_window_texts.h"
#include "core/util/strfmt.h"

namespace vexlo::audio {

namespace text = analysis_text;

namespace {

double Dbfs(double amplitude) {
  // The logarithm of zero is minus infinity, so silence takes the floor value; an amplitude of 0.5
  // gives about -6.02.
  return amplitude > 0 ? std::max(20.0 * std::log10(amplitude), analysis::kFloorDb) : analysis::kFloorDb;
}

// The median bin: where most of a spectrum lies, its noise floor.
double MedianDb(const std::vector<double>& dbfs, std::vector<double>& scratch) {
  if (dbfs.empty()) return analysis::kFloorDb;
  scratch = dbfs;
  // For an even count this is the upper of the two middle values. Bins of -120, -110, -10 and -100
  // give -100, so a single loud tone hardly moves it. The copy is needed because nth_element
  // reorders.
  const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
  std::nth_element(scratch.begin(), middle, scratch.end());
  return *middle;
}

}  // namespace

std::vector<SpectrumMarker> SpectrumMarkers(const analysis::ToneFigures& tone, double floorDbfs) {
  std::vector<SpectrumMarker> markers;
  if (!tone.frequencyHz || !tone.amplitude) return markers;
  const double fundamental = Dbfs(*tone.amplitude);
  markers.push_back({1, *tone.frequencyHz, fundamental, 0.0});
  for (const analysis::Harmonic& h : tone.harmonics) {
    const double dbfs = fundamental + h.levelDb;
    // With a floor of -130 the threshold is -120: under a fundamental at -6, a harmonic at -110
    // lands on -116 and is marked, one at -118 lands on -124 and is not.
    if (h.Found() && dbfs >= std::max(floorDbfs + kMarkAboveFloorDb, kMarkFloorDbfs)) {
      markers.push_back({h.order, h.frequencyHz, dbfs, h.levelDb});
    }
  }
  return markers;
}

std::string ToneReadout(const analysis::ToneFigures& tone, const std::vector<SpectrumMarker>& markers) {
  if (!tone.frequencyHz || !tone.levelDbfs) return text::kReadoutNoTone;
  std::string readout = StrFormat(text::kReadoutToneFmt, *tone.frequencyHz, *tone.levelDbfs);
  if (tone.thdDb) {
    const std::string thd = analysis::ReadingText(analysis::ReadingOf(tone.thdDb, tone.thdFloorDb), "%.1f");
    StrAppendFormat(readout, text::kReadoutThdFmt, thd.c_str());
  }
  for (const SpectrumMarker& m : markers) {
    // Order 1 is the fundamental, already given at the start of the readout.
    if (m.order > 1) StrAppendFormat(readout, text::kReadoutHarmonicFmt, m.order, m.levelDbc);
  }
  return readout;
}

SpectrumResult SpectrumMaker::Make(SpectrumJob job) {
  SpectrumResult r;
  r.sampleRate = job.sampleRate;
  r.generation = job.generation;
  if (!job.kept.empty()) {
    // Kept samples take precedence and overwrite whatever samples held; 16384 with a full scale of
    // 32768 becomes 0.5.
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
  r.markers = SpectrumMarkers(r.tone, r.floorDbfs);
  // Moved last, since the transform and the tone analysis above still read them.
  r.samples = std::move(job.samples);
  r.kept = std::move(job.kept);
  return r;
}

void UpdateFrame(SpectrumResult& result, std::uint32_t channel, bool hold, SpectrumFrame& frame) {
  frame.channel = channel;
  frame.sampleRate = result.sampleRate;
  frame.blockSamples = result.blockSamples;
  frame.dbfs = std::move(result.dbfs);
  frame.markers = std::move(result.markers);
  frame.floorDbfs = result.floorDbfs;
  ++frame.serial;
  if (!hold) {
    frame.peakDbfs.clear();
  } else if (frame.blockSamples < frame.fftSize) {
    // Not yet a whole block: nothing held.
  } else if (frame.peakDbfs.size() != frame.dbfs.size()) {
    // An empty hold, or one with another number of bins, starts from this block. Past this branch
    // both sizes match, which keeps the indexing below in range.
    frame.peakDbfs = frame.dbfs;
  } else {
    for (std::size_t k = 0; k < frame.dbfs.size(); ++k) {
      frame.peakDbfs[k] = std::max(frame.peakDbfs[k], frame.dbfs[k]);
    }
  }
}

void ClearPeakHold(bool hold, SpectrumFrame& frame) {
  frame.peakDbfs.clear();
  // Restarting from the frame on show gives the hold a curve at once, without waiting for the next
  // result.
  if (hold && frame.blockSamples == frame.fftSize) frame.peakDbfs = frame.dbfs;
}

}  // namespace vexlo::audio
