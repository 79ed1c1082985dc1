#pragma once
// Finding a window's widgets by object name, and picking a list entry the
// way the user does, for the window tests.

#include <QComboBox>
#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QtGlobal>

// The child of `window` with that name and type; a test that asks for one
// the window lacks ends at once, naming it.
template <typename W>
W* FindWidget(const QObject* window, const char* name) {
  W* widget = window->findChild<W*>(QLatin1String(name));
  if (widget == nullptr) {
    qFatal("%s has no %s named %s", window->metaObject()->className(), W::staticMetaObject.className(), name);
  }
  return widget;
}

// What picking an entry from the list does: the selection moves and the
// list says it was activated.
inline void PickEntry(QComboBox* box, const QString& text) {
  const int index = box->findText(text);
  if (index < 0) qFatal("%s has no entry %s", qPrintable(box->objectName()), qPrintable(text));
  box->setCurrentIndex(index);
  emit box->activated(index);
}
