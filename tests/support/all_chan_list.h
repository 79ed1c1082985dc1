#pragma once
// What the all-channel test's list shows once it has stopped by itself on
// the simulated board, where every channel runs on one sample clock: the
// channels' packet counts within one of each other, the limit reached, no
// drop, no jitter, and each rate exactly the sample rate, or off by the one
// packet a channel may lag the others. Shared by the core, CLI and Qt tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::testing {

// rows: a row per channel (any container of containers of std::string) with the list's columns (Chan, Jcur, Jmin, Jmax,
// Packets, Drop, Rate[B/s]) as texts. limitPackets: the packets a channel
// needs to reach the limit. Returns what is wrong, or "" when nothing is.
template <class Rows>
std::string FinalListFaults(const Rows& rows, double sampleRate, std::uint64_t limitPackets) {
  std::string faults;
  std::vector<std::uint64_t> packets;
  for (std::size_t c = 0; c < rows.size(); ++c) {
    const auto& row = rows[c];
    const std::string where = "row " + std::to_string(c) + ": ";
    if (row.size() != 7) return where + "not 7 columns\n";
    for (std::size_t col : {1u, 2u, 3u, 5u}) {
      if (row[col] != "0") faults += where + "column " + std::to_string(col) + " is " + row[col] + ", not 0\n";
    }
    packets.push_back(std::stoull(row[4]));
  }
  const auto [least, most] = std::minmax_element(packets.begin(), packets.end());
  if (*most - *least > 1) {
    faults += "packet counts from " + std::to_string(*least) + " to " + std::to_string(*most) + "\n";
  }
  if (*most < limitPackets) faults += "the limit was not reached: " + std::to_string(*most) + " packets\n";
  // Each channel's rate is its own bytes over its own time: the nominal rate
  // of a perfect stream, to the figure's last decimal.
  for (std::size_t c = 0; c < rows.size(); ++c) {
    if (std::abs(std::stod(rows[c][6]) - sampleRate) > 0.0015) {
      faults += "row " + std::to_string(c) + ": rate " + rows[c][6] + "\n";
    }
  }
  return faults;
}

}  // namespace vexlo::testing
