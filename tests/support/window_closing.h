#pragma once
// The ways a window ends, for the tests that close one in each of them:
// Escape, its close box, its own button, or destroyed while still open.

#include <QAbstractButton>
#include <QLatin1String>
#include <QString>
#include <QTest>
#include <QWidget>

#include <functional>

#include "support/widget_lookup.h"

// The rows of a `how` column: "escape", "close", "button" (the window's
// button, shown as `buttonRow`; none when it is nullptr) and "destroy" when
// the test can destroy the window.
inline void AddClosingRows(const char* buttonRow, bool destroy) {
  QTest::addColumn<QString>("how");
  QTest::newRow("Escape") << QStringLiteral("escape");
  QTest::newRow("close box") << QStringLiteral("close");
  if (buttonRow != nullptr) QTest::newRow(buttonRow) << QStringLiteral("button");
  if (destroy) QTest::newRow("destroyed while open") << QStringLiteral("destroy");
}

// Ends `window` the way `how` says: `button` names the button it is clicked
// on, `destroy` destroys it. False when the close box was refused.
inline bool EndWindow(QWidget* window, const QString& how, const char* button, const std::function<void()>& destroy) {
  if (how == QLatin1String("escape")) {
    QTest::keyClick(window, Qt::Key_Escape);
  } else if (how == QLatin1String("close")) {
    return window->close();
  } else if (how == QLatin1String("button")) {
    QTest::mouseClick(FindWidget<QAbstractButton>(window, button), Qt::LeftButton);
  } else {
    destroy();
  }
  return true;
}
