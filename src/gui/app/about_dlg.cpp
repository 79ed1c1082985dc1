/*
 * Fills the About box's widgets once, at construction, with texts from panel_texts.h and the
 * application icon.
 */
#include "gui/app/about_dlg.h"

#include "gui/app/app_icon.h"
#include "core/app/panel_texts.h"
#include "ui_about_dlg.h"

namespace text = vexlo::app::text;

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::CAboutDlg>()) {
  m_ui->setupUi(this);
  setWindowTitle(QString::fromUtf8(text::kAboutCaption));
  setWindowIcon(vexlo::gui::AppIcon());
  m_ui->iconLabel->setPixmap(vexlo::gui::AppIcon().pixmap(32, 32));
  m_ui->versionText->setText(QString::fromUtf8(text::kAboutVersion));
  m_ui->noticeText->setText(QString::fromUtf8(text::kAboutNotice));
}

// Defined here because unique_ptr's deleter needs the complete form type from ui_about_dlg.h.
CAboutDlg::~CAboutDlg() = default;
