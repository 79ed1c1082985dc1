// The application object raises the process's priority before the toolkit
// starts: when it asks, no application object exists, so no thread of the
// toolkit has been started that would keep the old priority.

#include <QApplication>
#include <QtTest>

#include "gui/app/cvexlo_app.h"

namespace {

struct Raise {
  int calls = 0;
  bool applicationExisted = false;
};
Raise g_raise;

}  // namespace

class TestCvexloApp : public QObject {
  Q_OBJECT

 private slots:
  void raisesPriorityBeforeTheToolkitStarts() {
    QCOMPARE(g_raise.calls, 1);
    QVERIFY(!g_raise.applicationExisted);
    QVERIFY(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr);
  }
};

// The application object under test is the program's own, so the test
// builds it here in place of the one a test's main would build.
int main(int argc, char* argv[]) {
  CvexloApp app(argc, argv, [] {
    ++g_raise.calls;
    g_raise.applicationExisted = QCoreApplication::instance() != nullptr;
  });
  TestCvexloApp test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_cvexlo_app.moc"
