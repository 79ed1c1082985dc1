#pragma once
// The main control panel window. It owns the widgets, moves their values into
// the panel logic's Fields() and back, and forwards each click to the logic.

#include <QDialog>
#include <memory>
#include <string>

#include "core/app/control_panel.h"
#include "core/app/panel_view.h"
#include "core/sdk/capture_sdk.h"

class QLineEdit;
namespace Ui {
class CvexloDlg;
}

class CvexloDlg : public QDialog, public vexlo::app::ControlPanelView {
  Q_OBJECT

 public:
  // captionSuffix: what the back end adds to the caption (see app::Backend).
  CvexloDlg(vexlo::sdk::CaptureSdk& sdk, const std::string& captionSuffix, QWidget* parent = nullptr);
  // simulated: the caption says that no real board is attached. Beware that
  // a string literal picks this one, not the suffix.
  CvexloDlg(vexlo::sdk::CaptureSdk& sdk, bool simulated, QWidget* parent = nullptr);
  ~CvexloDlg() override;

  // Runs discovery and selects initialBoard when it exists. Returns false
  // when discovery gave up: its message has been shown and the dialog must
  // not be shown.
  bool Start(int initialBoard = 0);

  vexlo::app::ControlPanel& panel() { return m_panel; }

  // ControlPanelView
  void ReadFields() override;
  void WriteFields() override;
  void ShowMessage(const std::string& text) override;
  void RequestCancel() override;
  void SetBoardSelectorEnabled(bool enabled) override;
  void RunAudioDialog(vexlo::sdk::TwHandle device) override;
  void RunProgrammerDialog(vexlo::sdk::TwHandle device, std::int32_t boardIndex) override;

 public slots:
  // Enter must not end the panel.
  void accept() override;
  // Escape, the close box and "Cancel" release the SDK before the dialog ends.
  void reject() override;
  void ShowAbout();


 private:
  // Reads one unsigned decimal field; on bad text tells the user and
  // returns false, leaving `member` as it was.
  bool ReadUnsigned(QLineEdit* field, std::uint32_t& member);
  void ConnectButtons();

  std::unique_ptr<Ui::CvexloDlg> m_ui;
  vexlo::app::ControlPanel m_panel;
  bool m_cancelRequested = false;
};
