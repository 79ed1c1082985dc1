#pragma once
// Stands in for the user in front of the modal windows a dialog under test
// opens while the test waits in a click.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <utility>

// One window seen by the ModalCatcher.
struct Seen {
  QString title;
  QString text;         // a message box's text; the labels of any other dialog
  QStringList choices;  // button texts, or a popup menu's entries
};

inline QString WithoutMnemonic(QString s) { return s.remove(u'&'); }

// Records each message box, dialog or popup menu that opens and answers it.
// Boxes and dialogs get their "OK" button (a dialog without one is
// rejected) unless `answer` takes the dialog; a menu gets the entry named by
// `menuChoice`, if any.
class ModalCatcher : public QObject {
 public:
  explicit ModalCatcher(QString menuChoice = {}) : m_menuChoice(std::move(menuChoice)) {
    connect(&m_timer, &QTimer::timeout, this, &ModalCatcher::Poll);
    m_timer.start(1);
  }

  QList<Seen> seen;
  // Answers a dialog other than a message box itself; the dialog is recorded first.
  std::function<void(QDialog*)> answer;

  QStringList Texts() const {
    QStringList texts;
    for (const Seen& s : seen) texts << s.text;
    return texts;
  }

 private:
  void Poll() {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      AnswerMenu(menu);
      return;
    }
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // A dialog answered from an event of its own (as `answer` may do) can
    // still be up at the next poll: it is seen once, until it finishes.
    if (dialog != nullptr && dialog != m_answering) AnswerDialog(dialog);
  }

  void AnswerMenu(QMenu* menu) {
    Seen s;
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      s.choices << action->text();
      if (action->text() == m_menuChoice) chosen = action;
    }
    seen << s;
    if (chosen == nullptr) {
      menu->close();
      return;
    }
    // Chosen from a fresh event, so that this poll has returned and can
    // answer whatever the entry opens.
    menu->setActiveAction(chosen);
    QTimer::singleShot(0, menu, [menu] { QTest::keyClick(menu, Qt::Key_Return); });
  }

  void AnswerDialog(QDialog* dialog) {
    Seen s;
    s.title = dialog->windowTitle();
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (box != nullptr) {
      s.text = box->text();
    } else {
      QStringList labels;
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) labels << label->text();
      }
      s.text = labels.join(u'\n');
    }
    QPushButton* ok = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      s.choices << WithoutMnemonic(button->text());
      if (WithoutMnemonic(button->text()) == QLatin1String("OK")) ok = button;
    }
    seen << s;
    m_answering = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
      if (m_answering == dialog) m_answering = nullptr;
    });
    if (box == nullptr && answer) {
      answer(dialog);
    } else if (ok != nullptr) {
      ok->click();
    } else {
      dialog->reject();
    }
  }

  QString m_menuChoice;
  QPointer<QDialog> m_answering;
  QTimer m_timer;
};
