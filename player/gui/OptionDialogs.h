// The option dialogs of the main window: About, CD-ROM drive, speeds, board base address and
// terminal settings. Each dialog's object name is "dialog" and its number; its controls are named
// by their numbers. They only collect values; the main window applies them on OK.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QButtonGroup;
class QComboBox;

namespace brivanel {

// An editable drop-down combo box whose list is kept sorted as text (typed text is not added).
QComboBox* MakeSortedCombo(const QString& name, QStringList items, const QString& current, QWidget* parent);

class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent);
};

class DriveDialog : public QDialog {
 public:
  DriveDialog(int driveKind, QWidget* parent);
  // The number of the checked button (1006 or 1008), 0 when none is checked.
  int DriveKind() const;

 private:
  QButtonGroup* buttons_;
};

class SpeedsDialog : public QDialog {
 public:
  SpeedsDialog(const QString& playback, const QString& cpu, QWidget* parent);
  QString Playback() const;
  QString Cpu() const;

 private:
  QComboBox* playback_;
  QComboBox* cpu_;
};

class BaseAddressDialog : public QDialog {
 public:
  BaseAddressDialog(const QString& address, QWidget* parent);
  QString Address() const;

 private:
  QComboBox* address_;
};

class TerminalSettingsDialog : public QDialog {
 public:
  TerminalSettingsDialog(int port, const QString& fontSize, QWidget* parent);
  // 1 to 4 from the checked button.
  int Port() const;
  QString FontSize() const;

 private:
  QButtonGroup* ports_;
  QComboBox* fontSize_;
};

}  // namespace brivanel
