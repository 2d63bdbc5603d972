/*
 * Builds the sound dialog from the caller's current choice and device list. The caller shows it
 * and, after OK, reads the check box and the combo box's text back through SoundOn and Device.
 */
#include "player/gui/SoundDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace brivanel {

SoundDialog::SoundDialog(bool on, const QString& device, const QStringList& devices, const QString& problem,
                         QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("dialog121"));
  setWindowTitle(QStringLiteral("Sound"));
  auto* layout = new QVBoxLayout(this);

  on_ = new QCheckBox(QStringLiteral("&Play the CD audio of disc images through the sound system"), this);
  on_->setObjectName(QStringLiteral("1030"));
  on_->setChecked(on);
  layout->addWidget(on_);

  device_ = new QComboBox(this);
  device_->setObjectName(QStringLiteral("1031"));
  device_->setEditable(true);
  // Typed names are not added to the list, yet Device still returns them, so a device missing from
  // the list can still be entered.
  device_->setInsertPolicy(QComboBox::NoInsert);
  device_->addItems(devices);
  // Set after the items so that the given device shows even when the list lacks it. An empty one
  // leaves the placeholder visible.
  device_->setEditText(device);
  device_->lineEdit()->setPlaceholderText(QStringLiteral("the system's default"));
  // The combo box starts enabled only when sound is on, and from then on it follows the check box.
  device_->setEnabled(on);
  connect(on_, &QCheckBox::toggled, device_, &QWidget::setEnabled);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Output &device:"), device_);
  layout->addLayout(form);
  if (!problem.isEmpty()) layout->addWidget(new QLabel(problem, this));
  layout->addWidget(new QLabel(QStringLiteral("CD-ROM drives play their audio through their own output."), this));

  auto* box = new QDialogButtonBox(this);
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("2"));
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(box);
}

bool SoundDialog::SoundOn() const { return on_->isChecked(); }

// Trimmed, so text made only of spaces gives an empty name, which means the system's default.
QString SoundDialog::Device() const { return device_->currentText().trimmed(); }

}  // namespace brivanel
