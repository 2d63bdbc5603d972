/*
 * Builds the main window's option dialogs and the sorted combo box that several of them share.
 * Each constructor names its dialog through Name, which also sets a minimum width from the title,
 * then lays out radio buttons or combo boxes; all but the About dialog end with the OK/Cancel box.
 * The accessors read the controls back after the dialog has closed. Radio buttons are added to a
 * button group under their own numbers, so DriveKind and Port turn the checked button's group id
 * into the caller's value.
 */
#include "player/gui/OptionDialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace brivanel {

namespace {

// The first of four COM radio button numbers; COM2 to COM4 use the next three, 1016 to 1018.
constexpr int kButtonCom1 = 1015;
// These numbers are both the radio button ids and the drive-kind values that the constructor takes
// and DriveKind returns.
constexpr int kScsiDrive = 1006;
constexpr int kMscdexDrive = 1008;

// The window manager draws the title in bold beside its buttons (icon, minimise, maximise, close,
// each about as wide as the title bar is high); a dialog narrower than that shows a cut title.
int TitleWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  // The allowance is eight line heights, so a 13-pixel line height adds 104 pixels to the title's
  // bold width.
  return metrics.horizontalAdvance(title) + 8 * metrics.height();
}

void Name(QDialog* dialog, int number, const QString& title) {
  // The number is appended to "dialog", so 103 gives "dialog103".
  dialog->setObjectName(QStringLiteral("dialog%1").arg(number));
  dialog->setWindowTitle(title);
  dialog->setMinimumWidth(TitleWidth(title));
}

// "OK" (the default) and "Cancel".
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* box = new QDialogButtonBox(dialog);
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  // OK and Cancel are named "1" and "2", the same number-as-name scheme the other controls use.
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("2"));
  // The box emits accepted or rejected by button role, so OK ends the dialog as Accepted and
  // Cancel ends it as Rejected.
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}

QRadioButton* Radio(QButtonGroup* group, int number, const QString& text, QWidget* parent) {
  auto* button = new QRadioButton(text, parent);
  button->setObjectName(QString::number(number));
  // The group id is the same number, so checkedId gives the button's number directly.
  group->addButton(button, number);
  return button;
}

}  // namespace

QComboBox* MakeSortedCombo(const QString& name, QStringList items, const QString& current, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  // The user can type a value that is not in the list; currentText then returns the typed text,
  // and the list itself stays unchanged.
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  // The sort is by text, not by value, so {"1", "5", "10", "75"} is listed as 1, 10, 5, 75.
  std::sort(items.begin(), items.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  combo->addItems(items);
  // The text is set after addItems, because adding items to an empty combo selects the first one
  // and would overwrite the edit text.
  combo->setEditText(current);
  return combo;
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  Name(this, 100, QStringLiteral("About Brivanel"));
  auto* layout = new QVBoxLayout(this);
  for (const QString& text : {QStringLiteral("Stelvarin for Windows"), QStringLiteral("Version 2.2.1")}) {
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  // The About dialog has only OK, and that single button is centred.
  buttons->setCenterButtons(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

DriveDialog::DriveDialog(int driveKind, QWidget* parent) : QDialog(parent), buttons_(new QButtonGroup(this)) {
  Name(this, 103, QStringLiteral("CD-ROM Drive"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Radio(buttons_, kScsiDrive, QStringLiteral("SCSI CD-ROM Drive"), this));
  layout->addWidget(Radio(buttons_, kMscdexDrive, QStringLiteral("MSCDEX CD-ROM Drive"), this));
  // When driveKind matches neither number, button() returns null, no button is checked, and
  // DriveKind later returns 0.
  if (QAbstractButton* current = buttons_->button(driveKind)) current->setChecked(true);
  layout->addWidget(OkCancel(this));
}

// checkedId is -1 when no button is checked; std::max turns that into 0.
int DriveDialog::DriveKind() const { return std::max(buttons_->checkedId(), 0); }

SpeedsDialog::SpeedsDialog(const QString& playback, const QString& cpu, QWidget* parent) : QDialog(parent) {
  Name(this, 105, QStringLiteral("Speeds"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  playback_ = MakeSortedCombo(QStringLiteral("1012"), {"1", "5", "10", "75"}, playback, this);
  // Sorted as text, the CPU list reads 10, 12, 14, 16, 20, 23, 25, 8.
  cpu_ = MakeSortedCombo(QStringLiteral("1013"), {"25", "23", "20", "16", "14", "12", "10", "8"}, cpu, this);
  form->addRow(QStringLiteral("Playback (Sect/Sec):"), playback_);
  form->addRow(QStringLiteral("CPU (MHz):"), cpu_);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this));
}

QString SpeedsDialog::Playback() const { return playback_->currentText(); }
QString SpeedsDialog::Cpu() const { return cpu_->currentText(); }

BaseAddressDialog::BaseAddressDialog(const QString& address, QWidget* parent) : QDialog(parent) {
  Name(this, 115, QStringLiteral("Board Base Address"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // These values all have four hex digits, so the text sort puts them in numeric order.
  address_ = MakeSortedCombo(QStringLiteral("1021"), {"C000", "C400", "C800", "CC00", "D000", "D400", "D800", "DC00"},
                             address, this);
  form->addRow(QStringLiteral("Address:"), address_);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this));
}

QString BaseAddressDialog::Address() const { return address_->currentText(); }

TerminalSettingsDialog::TerminalSettingsDialog(int port, const QString& fontSize, QWidget* parent)
    : QDialog(parent), ports_(new QButtonGroup(this)) {
  Name(this, 112, QStringLiteral("Terminal Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("COM Port"), this);
  auto* groupLayout = new QVBoxLayout(group);
  // Adds four buttons, ids 1015 to 1018, labelled COM1 to COM4.
  for (int i = 0; i < 4; ++i) {
    groupLayout->addWidget(Radio(ports_, kButtonCom1 + i, QStringLiteral("COM%1").arg(i + 1), group));
  }
  // A port outside 1 to 4 falls back to COM2; for example, port 3 checks button 1017.
  const int checked = port >= 1 && port <= 4 ? kButtonCom1 + port - 1 : kButtonCom1 + 1;
  // checked is always one of the four ids, so button() is not null here.
  ports_->button(checked)->setChecked(true);
  layout->addWidget(group);
  auto* form = new QFormLayout;
  fontSize_ = MakeSortedCombo(QStringLiteral("1019"), {"12", "18", "24"}, fontSize, this);
  form->addRow(QStringLiteral("Font size:"), fontSize_);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this));
}

// Maps the id back to a port: 1017 - 1015 + 1 = 3. The constructor always checks one button in the
// exclusive group, so the result stays within 1 to 4.
int TerminalSettingsDialog::Port() const { return ports_->checkedId() - kButtonCom1 + 1; }
QString TerminalSettingsDialog::FontSize() const { return fontSize_->currentText(); }

}  // namespace brivanel
