// The three modeless media preview dialogs. The MPEG dialog forwards its buttons to CMpegPreview
// and shows what the preview poll reports; the image and audio dialogs start and end their file on
// the board. Each deletes itself when it closes.
#pragma once

#include <QDialog>
#include <QLabel>

#include <map>

#include "player/core/MpegPreview.h"
#include "player/core/PreviewPanel.h"

class QPushButton;

namespace brivanel {

class CBrivanelDoc;

class MpegPreviewDialog : public QDialog, public PreviewPanel {
 public:
  MpegPreviewDialog(CBrivanelDoc& document, const QString& fileName, QWidget* parent);
  ~MpegPreviewDialog() override;

  void EnableButton(int id, bool enable) override;
  void ShowValues(const std::string& size, const std::string& rate, const std::string& counter) override;
  std::uint16_t PlayMode() const override { return preview_.PlayMode(); }

  QPushButton* Button(int id) const;
  QString RateText() const { return rate_->text(); }
  QString SizeText() const { return size_->text(); }
  QString CounterText() const { return counter_->text(); }

  // "Stop" and the Enter key: the dialog's OK.
  void accept() override;
  // Escape and the close box.
  void reject() override;

 private:
  CBrivanelDoc& document_;
  CMpegPreview preview_;
  std::map<int, QPushButton*> buttons_;
  QLabel* rate_;
  QLabel* size_;
  QLabel* counter_;
};

// Image ("Display") and audio ("Play") previews: one start button, "Done" to end.
class FilePreviewDialog : public QDialog {
 public:
  enum class Kind { image, audio };
  FilePreviewDialog(Kind kind, CBrivanelDoc& document, const QString& fileName, QWidget* parent);

  QPushButton* StartButton() const { return start_; }
  // Escape and the close box close the dialog and send nothing.
  void reject() override;

 private:
  void Start();
  void Done();
  void EndPlayOnFailure(std::int16_t result);

  Kind kind_;
  CBrivanelDoc& document_;
  QPushButton* start_;
};

}  // namespace brivanel
