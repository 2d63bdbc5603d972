/*
 * Builds the two modeless preview dialogs. MpegPreviewDialog shows value labels and eight
 * transport buttons; all but Stop call its preview_ object, which is built with the document and
 * the dialog and is opened once the layout is done. EnableButton and ShowValues update those
 * buttons and labels by id. FilePreviewDialog shows one file name with a start button and Done;
 * both buttons send preview codes to the document, end the play whenever a code fails, and start
 * or stop the document's loop. Both dialogs delete themselves when closed.
 */
#include "player/gui/PreviewDialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "player/core/Document.h"

namespace brivanel {

namespace {

QLabel* ValueLabel(int number, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::number(number));
  // The values can be selected with the mouse so that they can be copied.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QPushButton* PushButton(int number, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::number(number));
  // autoDefault is off, so pressing Enter does not trigger a transport button; FilePreviewDialog
  // turns it back on for Done.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

MpegPreviewDialog::MpegPreviewDialog(CBrivanelDoc& document, const QString& fileName, QWidget* parent)
    : QDialog(parent), document_(document), preview_(document, *this) {
  setObjectName(QStringLiteral("dialog117"));
  setWindowTitle(QStringLiteral("Preview MPEG File"));
  // close() deletes the dialog, and the main window's QPointer to it then reads null.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);

  auto* layout = new QVBoxLayout(this);
  auto* values = new QGridLayout;
  rate_ = ValueLabel(1024, QString(), this);
  size_ = ValueLabel(1023, QString(), this);
  counter_ = ValueLabel(1025, QString(), this);
  values->addWidget(new QLabel(QStringLiteral("MPEG Filename:"), this), 0, 0);
  values->addWidget(ValueLabel(1022, fileName, this), 0, 1);
  values->addWidget(new QLabel(QStringLiteral("Rate (fps):"), this), 1, 0);
  values->addWidget(rate_, 1, 1);
  values->addWidget(new QLabel(QStringLiteral("Size (pixels): "), this), 2, 0);
  values->addWidget(size_, 2, 1);
  values->addWidget(new QLabel(QStringLiteral("Play Counter:"), this), 3, 0);
  values->addWidget(counter_, 3, 1);
  layout->addLayout(values);

  auto* row = new QHBoxLayout;
  // Each mpeg_button id serves as the button's object name and as its key in buttons_.
  const std::pair<int, const char*> kButtons[] = {
      {mpeg_button::rew, "Rew"},   {mpeg_button::pause, "Pause"}, {mpeg_button::ff, "FF"},
      {mpeg_button::slow, "Slow"}, {mpeg_button::frz, "Frz"},     {mpeg_button::next, "Next"},
      {mpeg_button::stop, "Stop"}, {mpeg_button::play, "Play"},
  };
  for (const auto& [id, text] : kButtons) {
    QPushButton* button = PushButton(id, QString::fromLatin1(text), this);
    buttons_[id] = button;
    row->addWidget(button);
  }
  layout->addLayout(row);

  connect(buttons_[mpeg_button::play], &QPushButton::clicked, this, [this] { preview_.Play(); });
  connect(buttons_[mpeg_button::slow], &QPushButton::clicked, this, [this] { preview_.Slow(); });
  connect(buttons_[mpeg_button::next], &QPushButton::clicked, this, [this] { preview_.Next(); });
  connect(buttons_[mpeg_button::ff], &QPushButton::clicked, this, [this] { preview_.FastForward(); });
  connect(buttons_[mpeg_button::rew], &QPushButton::clicked, this, [this] { preview_.Rewind(); });
  connect(buttons_[mpeg_button::pause], &QPushButton::clicked, this, [this] { preview_.Pause(); });
  connect(buttons_[mpeg_button::frz], &QPushButton::clicked, this, [this] { preview_.Freeze(); });
  // Stop goes through accept, which stops the preview before closing; the other buttons only call
  // preview_.
  connect(buttons_[mpeg_button::stop], &QPushButton::clicked, this, &MpegPreviewDialog::accept);
  // Opened last, after every label and button is in place.
  preview_.Open();
}

// Runs when the dialog is deleted on close, so the document drops its reference to this panel.
MpegPreviewDialog::~MpegPreviewDialog() { document_.ForgetMpegPanel(*this); }

QPushButton* MpegPreviewDialog::Button(int id) const {
  const auto found = buttons_.find(id);
  // An unknown id gives null, which EnableButton ignores.
  return found == buttons_.end() ? nullptr : found->second;
}

void MpegPreviewDialog::EnableButton(int id, bool enable) {
  if (QPushButton* button = Button(id)) button->setEnabled(enable);
}

void MpegPreviewDialog::ShowValues(const std::string& size, const std::string& rate, const std::string& counter) {
  size_->setText(QString::fromStdString(size));
  rate_->setText(QString::fromStdString(rate));
  counter_->setText(QString::fromStdString(counter));
}

void MpegPreviewDialog::accept() {
  // QDialog::accept only hides the dialog; close() then delivers the close event, so
  // WA_DeleteOnClose deletes it.
  preview_.Stop();
  QDialog::accept();
  close();
}

void MpegPreviewDialog::reject() {
  // Escape and the title bar close button arrive here, and they cancel the preview rather than
  // stopping it.
  preview_.Cancel();
  QDialog::reject();
  close();
}

FilePreviewDialog::FilePreviewDialog(Kind kind, CBrivanelDoc& document, const QString& fileName, QWidget* parent)
    : QDialog(parent), kind_(kind), document_(document) {
  // The kind picks every name and title: image uses 118, 1028 and 1027 with "Display", and audio
  // uses 119, 1030 and 1029 with "Play".
  const bool image = kind == Kind::image;
  setObjectName(image ? QStringLiteral("dialog118") : QStringLiteral("dialog119"));
  setWindowTitle(image ? QStringLiteral("Preview Video") : QStringLiteral("Preview Audio"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);

  auto* layout = new QVBoxLayout(this);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel(QStringLiteral("File Name: "), this));
  nameRow->addWidget(ValueLabel(image ? 1028 : 1030, fileName, this), 1);
  layout->addLayout(nameRow);
  auto* buttons = new QHBoxLayout;
  start_ = PushButton(image ? 1027 : 1029, image ? QStringLiteral("Display") : QStringLiteral("Play"), this);
  QPushButton* done = PushButton(1, QStringLiteral("Done"), this);
  // Done is the default button, so pressing Enter finishes the preview.
  done->setAutoDefault(true);
  done->setDefault(true);
  buttons->addWidget(start_);
  buttons->addWidget(done);
  layout->addLayout(buttons);
  connect(start_, &QPushButton::clicked, this, &FilePreviewDialog::Start);
  connect(done, &QPushButton::clicked, this, &FilePreviewDialog::Done);
}

void FilePreviewDialog::EndPlayOnFailure(std::int16_t result) {
  // Any result other than errNone ends the play; the caller still goes on to make its next calls.
  if (result != errNone) document_.EndPlay();
}

void FilePreviewDialog::Start() {
  if (kind_ == Kind::image) {
    // The image window is set before the image is shown.
    EndPlayOnFailure(document_.PreviewControl(codes::previewImageWindow, {0, 0, 0, 384, 240}));
    EndPlayOnFailure(document_.PreviewControl(codes::previewShowImage, {document_.BoardFilePathAddress(), 0}));
  } else {
    EndPlayOnFailure(document_.PreviewControl(codes::previewPlayAudio, {document_.BoardFilePathAddress()}));
  }
  // The loop is requested after the start codes are sent; the button is then disabled so a second
  // click cannot start the preview again.
  document_.RequestLoop();
  start_->setEnabled(false);
}

void FilePreviewDialog::Done() {
  if (kind_ == Kind::image) {
    // The preview is closed or stopped and its result cleared before the disc and the loop are
    // stopped.
    EndPlayOnFailure(document_.PreviewControl(codes::previewCloseImage, {0}));
  } else {
    EndPlayOnFailure(document_.PreviewControl(codes::previewStopAudio));
  }
  EndPlayOnFailure(document_.PreviewControl(codes::previewClearResult));
  document_.SetEjectOnClose();
  document_.StopDisc();
  document_.StopLoop();
  close();
}

// Escape or the close button only closes the dialog; none of Done's preview codes are sent.
void FilePreviewDialog::reject() {
  QDialog::reject();
  close();
}

}  // namespace brivanel
