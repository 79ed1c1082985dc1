// The trace box on the offscreen platform: the picture's colours and where
// the reference line and the trace land, and that a completed trace or a
// reset repaints the box.

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QtTest>
#include <cstdint>
#include <vector>

#include "gui/audio/list_box_osc.h"
#include "core/audio/osc_trace.h"

using vexlo::audio::OscTrace;
using vexlo::audio::TraceGeometry;

namespace {

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Feeds two whole traces of `samples`: the first one after a reset only
// refills buffer 0, the second is shown.
void ShowTrace(ListBoxOsc& box, const std::vector<std::int16_t>& samples) {
  const auto n = static_cast<std::int32_t>(samples.size());
  box.FeedSamples(n, samples.data());
  box.FeedSamples(n, samples.data());
}

QImage Picture(ListBoxOsc& box) { return box.grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace

class TestListBoxOsc : public QObject {
  Q_OBJECT

 private slots:
  void flatTraceAfterReset() {
    ListBoxOsc box;
    box.resize(400, 100);
    box.Trace().SetPoints(4800);
    box.ResetTrace();
    const QImage picture = Picture(box);
    QCOMPARE(picture.size(), QSize(400, 100));
    QCOMPARE(picture.pixel(0, 0), kOscBackground);
    QCOMPARE(picture.pixel(399, 99), kOscBackground);
    QCOMPARE(picture.pixel(200, 49), kOscBackground);
    // The flat trace is drawn over the reference line, both at the middle.
    QCOMPARE(picture.pixel(0, 50), kOscTrace);
    QCOMPARE(picture.pixel(399, 50), kOscTrace);
  }

  void referenceLineAndTraceRows() {
    ListBoxOsc box;
    box.resize(400, 100);
    OscTrace& trace = box.Trace();
    trace.SetPoints(4800);
    trace.SetFullScale(32768.0);
    trace.SetReferenceLevel(-16384);
    trace.ResetTrace();
    ShowTrace(box, std::vector<std::int16_t>(4810, 16384));

    const QImage picture = Picture(box);
    for (int x : {0, 200, 399}) {
      QCOMPARE(picture.pixel(x, 25), kOscTrace);
      QCOMPARE(picture.pixel(x, 75), kOscReference);
      QCOMPARE(picture.pixel(x, 50), kOscBackground);
      QCOMPARE(picture.pixel(x, 24), kOscBackground);
      QCOMPARE(picture.pixel(x, 76), kOscBackground);
    }
  }

  void traceVerticesWhereTheGeometryPutsThem() {
    ListBoxOsc box;
    box.resize(400, 100);
    OscTrace& trace = box.Trace();
    trace.SetPoints(48);
    trace.SetFullScale(128.0);
    trace.ResetTrace();
    std::vector<std::int16_t> samples(58);
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<std::int16_t>((k % 12) * 20 - 110);
    ShowTrace(box, samples);

    const QImage picture = Picture(box);
    const TraceGeometry g(400, 100, 48, 128.0);
    for (std::int32_t k : {0, 5, 11, 12, 30, 47}) {
      const QPoint at(g.X(k), g.Y(samples[static_cast<std::size_t>(k)]));
      QVERIFY2(picture.pixel(at) == kOscTrace, qPrintable(QString("point %1 at %2,%3").arg(k).arg(at.x()).arg(at.y())));
    }
    // Nothing below the lowest vertex (y 93).
    for (int x : {0, 100, 200, 399}) QCOMPARE(picture.pixel(x, 99), kOscBackground);
  }

  void pictureFollowsTheWidgetSize() {
    ListBoxOsc box;
    box.resize(400, 100);
    box.ResetTrace();
    Picture(box);
    box.resize(120, 31);
    const QImage picture = Picture(box);
    QCOMPARE(picture.size(), QSize(120, 31));
    QCOMPARE(picture.pixel(119, 0), kOscBackground);
    QCOMPARE(picture.pixel(60, 16), kOscTrace);  // (31 + 1) / 2
  }

  void opaqueWithoutBackgroundErase() {
    ListBoxOsc box;
    QVERIFY(box.testAttribute(Qt::WA_OpaquePaintEvent));
  }

  void completedTraceAndResetRepaint() {
    ListBoxOsc box;
    box.resize(200, 60);
    box.Trace().SetPoints(48);
    box.ResetTrace();
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    PaintCounter counter;
    box.installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;

    const std::vector<std::int16_t> part(30, 100);
    box.FeedSamples(30, part.data());
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);  // half a trace changes nothing

    box.FeedSamples(30, part.data());
    QTRY_COMPARE(counter.paints, 1);

    box.ResetTrace();
    QTRY_COMPARE(counter.paints, 2);
  }
};

QTEST_MAIN(TestListBoxOsc)
#include "test_list_box_osc.moc"
