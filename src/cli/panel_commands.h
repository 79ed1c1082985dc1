#pragma once
// The control panel's commands, and the panel's view without a window.

#include <ostream>
#include <string>

#include "core/app/null_views.h"

namespace vexlo::cli {

// Messages go to the error stream; a fatal one ends the run.
class HeadlessPanelView final : public app::NullPanelView {
 public:
  explicit HeadlessPanelView(std::ostream& err) : m_err(err) {}
  void ShowMessage(const std::string& text) override { m_err << text << '\n'; }
  void RequestCancel() override { m_cancelled = true; }
  bool Cancelled() const { return m_cancelled; }

 private:
  std::ostream& m_err;
  bool m_cancelled = false;
};

}  // namespace vexlo::cli
