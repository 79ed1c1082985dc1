/*
 * Routes SDK callbacks to whichever sink is attached at that moment. Callback finds the port in
 * its context and joins the stamp halves, and Deliver counts itself in m_inside around the sink
 * call. Detach clears the sink first and then waits for that count to reach zero, so a sink must
 * not detach itself from inside OnStreamData.
 */
#include "core/handover/stream_port.h"

#include <thread>

namespace vexlo::handover {

// Never destroyed: an SDK thread may reach a port at any time until the
// process ends.
StreamPort& StreamPort::Evaluation() {
  static StreamPort* port = new StreamPort;
  return *port;
}

StreamPort& StreamPort::AllChannels() {
  static StreamPort* port = new StreamPort;
  return *port;
}

StreamPort& StreamPort::Recording() {
  static StreamPort* port = new StreamPort;
  return *port;
}

std::int32_t StreamPort::Callback(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                                  void* context, std::uint32_t stampLow, std::uint32_t stampHigh) {
  if (context == nullptr) return 0;
  // High 1 and low 2 give 0x100000002; the cast comes before the shift, as a 32-bit value cannot
  // shift by 32.
  const std::uint64_t stamp = (static_cast<std::uint64_t>(stampHigh) << 32) | stampLow;
  return static_cast<StreamPort*>(context)->Deliver(channel, data, length, stamp);
}

std::int32_t StreamPort::Deliver(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                                 std::uint64_t stamp) {
  m_inside.fetch_add(1);
  StreamSink* sink = m_sink.load();
  const std::int32_t taken = sink != nullptr ? sink->OnStreamData(channel, data, length, stamp) : 0;
  m_inside.fetch_sub(1);
  return taken;
}

void StreamPort::Attach(StreamSink& sink) { m_sink.store(&sink); }

void StreamPort::Detach(StreamSink& sink) {
  StreamSink* expected = &sink;
  if (!m_sink.compare_exchange_strong(expected, nullptr)) return;
  // Whoever is inside only finishes its own steps now.
  while (m_inside.load() != 0) std::this_thread::yield();
}

}  // namespace vexlo::handover
