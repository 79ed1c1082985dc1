/*
 * Turns snapshots of the link's line levels into VCD text. The constructor writes the header, the
 * first snapshot fixes time zero and dumps the listed lines, and later ones write just the lines
 * that differ from the snapshot before. One table drives all three steps, so a line's identifier
 * in the header matches the one in its changes.
 */
#include "core/sim/vcd_recorder.h"

#include <stdexcept>

#include "core/platform/clock.h"

namespace vexlo::sim {

namespace {

struct Signal {
  unsigned line;
  // Ties a value change to its $var declaration, so it must differ from line to line.
  char id;
  const char* name;
};
constexpr Signal kSignals[] = {
    {line::kSck, '!', "sck"},  {line::kMiso, '"', "miso"}, {line::kMosi, '#', "mosi"},
    {line::kCs, '$', "cs"},    {line::kAck, '%', "ack"},   {line::kReset, '&', "reset"},
};

bool Bit(std::uint64_t word, unsigned n) { return ((word >> n) & 1) != 0; }

}  // namespace

VcdRecorder::VcdRecorder(const std::filesystem::path& file, std::int64_t frequency)
    : m_out(file, std::ios::binary | std::ios::trunc), m_frequency(frequency) {
  if (!m_out) {
    throw std::runtime_error(file.string() + ": cannot open for writing");
  }
  m_out << "$version vexlo wire recording $end\n"
        << "$timescale 1ns $end\n"
        << "$scope module link $end\n";
  for (const Signal& s : kSignals) {
    m_out << "$var wire 1 " << s.id << ' ' << s.name << " $end\n";
  }
  m_out << "$upscope $end\n$enddefinitions $end\n";
}

VcdRecorder::~VcdRecorder() { m_out.flush(); }

void VcdRecorder::OnLines(std::int64_t counter, std::uint64_t levels) {
  if (!m_started) {
    m_started = true;
    m_start = counter;
    m_out << "#0\n$dumpvars\n";
    for (const Signal& s : kSignals) m_out << (Bit(levels, s.line) ? '1' : '0') << s.id << '\n';
    m_out << "$end\n";
    m_levels = levels;
    m_lastTime = 0;
    return;
  }
  // Time counts from the first snapshot. At 10,000,000 ticks per second, 25,000,003 ticks are 2 s
  // and 5,000,003 ticks over, giving 2,500,000,300 ns; splitting off whole seconds keeps the
  // multiplication by 1e9 small.
  const std::int64_t ticks = counter - m_start;
  // Without a counter frequency there is no time to give: the changes keep
  // their order, 1 ns apart.
  const std::int64_t ns = m_frequency <= 0 ? 0
                                           : (ticks / m_frequency) * 1'000'000'000 +
                                                 (ticks % m_frequency) * 1'000'000'000 / m_frequency;
  // Two changes within one nanosecond are set 1 ns apart, so that every
  // edge stays visible and time never runs back.
  m_lastTime = ns > m_lastTime ? ns : m_lastTime + 1;
  m_out << '#' << m_lastTime << '\n';
  const std::uint64_t changed = levels ^ m_levels;
  for (const Signal& s : kSignals) {
    if (Bit(changed, s.line)) m_out << (Bit(levels, s.line) ? '1' : '0') << s.id << '\n';
  }
  m_levels = levels;
}

}  // namespace vexlo::sim
