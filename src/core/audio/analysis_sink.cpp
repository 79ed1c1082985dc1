/*
 * Interleaved 16-bit frames are split into one float buffer per channel, and each full block goes
 * to an asynchronous task that adds it to the analyzer while the next one fills. The two buffer
 * sets swap roles at that moment, and one task at most is pending, so a new block waits for the
 * one before it. Begin has to come first, and End before Finish, because End hands over the
 * partial block and waits for it. A failure stays in m_error and makes later writes fail.
 */
#include "core/audio/analysis_sink.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace vexlo::audio {

AnalysisSink::AnalysisSink(double skipSeconds, double seconds, const analysis::BandOptions& band,
                           std::uint64_t maxBlock)
    : m_skipSeconds(skipSeconds), m_seconds(seconds), m_band(band), m_maxBlock(maxBlock) {}

AnalysisSink::~AnalysisSink() {
  // The task works on this object's buffers and analyzer, so they must outlive it. wait() rather
  // than get(), which would throw a failed task's exception out of the destructor.
  if (m_job.valid()) m_job.wait();
}

bool AnalysisSink::Begin(const capture::FrameFormat& format) {
  m_format = format;
  if (format.channels == 0) {
    m_error = "no channels";
    return false;
  }
  m_analyzer = std::make_unique<analysis::CaptureAnalyzer>(format.sampleRate, format.bits, m_band);
  m_skip = static_cast<std::uint64_t>(std::llround(std::max(0.0, m_skipSeconds) * format.sampleRate));
  m_blocks = analysis::AnalysisBlocks(
      static_cast<std::uint64_t>(std::llround(std::max(0.0, m_seconds) * format.sampleRate)), m_maxBlock);
  std::reverse(m_blocks.begin(), m_blocks.end());  // the next at the back
  m_filling.assign(format.channels, {});
  m_analysing.assign(format.channels, {});
  if (!m_blocks.empty()) {
    for (std::vector<float>& c : m_filling) c.reserve(static_cast<std::size_t>(m_blocks.back()));
  }
  return true;
}

bool AnalysisSink::Wait() {
  // get() leaves the future invalid, so a repeated call lands here and reports the outcome already
  // recorded.
  if (!m_job.valid()) return m_error.empty();
  try {
    m_job.get();
  } catch (const std::exception& e) {
    m_error = std::string("the analysis failed: ") + e.what();
  }
  return m_error.empty();
}

bool AnalysisSink::Hand() {
  if (m_filling.empty() || m_filling[0].empty()) return m_error.empty();
  // The swap below replaces buffers the running task still reads, so it has to finish first.
  if (!Wait()) return false;
  m_analysing.swap(m_filling);
  for (std::vector<float>& c : m_filling) c.clear();
  m_taken += m_analysing[0].size();
  m_job = std::async(std::launch::async, [this] {
    std::vector<std::span<const float>> spans(m_analysing.begin(), m_analysing.end());
    m_analyzer->Add(spans);
  });
  return true;
}

bool AnalysisSink::Write(std::span<const std::int16_t> samples) {
  const std::size_t n = m_format.channels;
  if (n == 0 || !m_error.empty()) return false;
  std::size_t i = 0;
  const std::size_t frames = samples.size() / n;
  // The skip can span several writes: with 1000 frames to leave out and writes of 480, two are
  // dropped whole and the third loses its first 40.
  const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(m_skip, frames));
  m_skip -= skipped;
  i = skipped * n;
  // Once every block is filled, further samples are ignored and the write still succeeds.
  while (i + n <= samples.size() && !m_blocks.empty()) {
    const std::size_t room = static_cast<std::size_t>(m_blocks.back()) - m_filling[0].size();
    const std::size_t take = std::min(room, (samples.size() - i) / n);
    for (std::size_t c = 0; c < n; ++c) {
      std::vector<float>& to = m_filling[c];
      for (std::size_t k = 0; k < take; ++k) to.push_back(static_cast<float>(samples[i + k * n + c]) / 32768.0f);
    }
    i += take * n;
    if (m_filling[0].size() == m_blocks.back()) {
      m_blocks.pop_back();
      if (!Hand()) return false;
    }
  }
  return true;
}

bool AnalysisSink::End() {
  if (!Hand()) return false;
  return Wait();
}

analysis::Report AnalysisSink::Finish(const std::vector<std::uint32_t>& numbers) const {
  // Without a successful Begin there is no analyzer, so a fresh one that was given no samples
  // makes the report.
  if (!m_analyzer) return analysis::CaptureAnalyzer(m_format.sampleRate, m_format.bits, m_band).Finish(numbers);
  return m_analyzer->Finish(numbers);
}

}  // namespace vexlo::audio
