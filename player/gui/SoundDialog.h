// The sound dialog of the main window (Options, "So&und ..."): whether the CD audio of disc images
// and virtual drives goes to the PC's sound system, and to which output device. Dialog 121: check
// box 1030, editable drop-down combo box 1031 with the devices the sound system offers (its text
// empty for the system's default), and "OK" (1) and "Cancel" (2). Real CD-ROM drives play through
// their own audio output, whatever is chosen here.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;

namespace brivanel {

class SoundDialog : public QDialog {
 public:
  // problem: why the sound system offers no devices, shown under the list; empty when it does.
  SoundDialog(bool on, const QString& device, const QStringList& devices, const QString& problem, QWidget* parent);
  bool SoundOn() const;
  // The device chosen; empty for the system's default.
  QString Device() const;

 private:
  QCheckBox* on_;
  QComboBox* device_;
};

}  // namespace brivanel
