#pragma once
// Whether an info box shows its text as the user must see it: every line of
// the text on one line of the box, never broken in two.

#include <QFontMetricsF>
#include <QLabel>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QStringList>

// Why `box` does not show its text right; empty when it does. With
// `wholeInView` every line must also lie whole in the part of the box the
// window shows; without it a line may reach beyond, for scrolling to.
// The window must be shown.
inline QString InfoBoxProblem(const QLabel& box, bool wholeInView) {
  // Laid out as the label paints it, in fractions of a pixel: a text is
  // broken where it takes more height than laid out without bounds.
  const QFontMetricsF metrics(box.font());
  const QRectF content = box.contentsRect();
  const int flags = static_cast<int>(box.alignment()) | (box.wordWrap() ? Qt::TextWordWrap : 0);
  const qreal height = metrics.boundingRect(content, flags, box.text()).height();
  const qreal unbounded = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), flags, box.text()).height();
  if (height > unbounded) return QStringLiteral("a line is broken at width %1").arg(content.width());

  const QRectF shown = box.visibleRegion().boundingRect();
  QStringList lines = box.text().split(u'\n');
  if (lines.size() > 1 && lines.constLast().isEmpty()) lines.removeLast();  // a closing line end
  for (int i = 0; i < lines.size(); ++i) {
    const QRectF line(content.left(), content.top() + i * metrics.lineSpacing(), metrics.horizontalAdvance(lines[i]),
                      metrics.lineSpacing());
    if (!content.contains(line)) return QStringLiteral("line %1 is cut off: %2").arg(i + 1).arg(lines[i]);
    if (wholeInView && !shown.contains(line)) {
      return QStringLiteral("line %1 is not in view: %2").arg(i + 1).arg(lines[i]);
    }
  }
  return {};
}
