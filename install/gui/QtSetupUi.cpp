#include "install/gui/QtSetupUi.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStringDecoder>

#include <cstdio>

#include "install/Texts.h"

namespace setup::gui {

namespace {

constexpr int kYes = 1;
constexpr int kNo = 7;
constexpr int kOk = 1;

// Text files of the script come in the user's encoding of the day: UTF-8 when they are valid
// UTF-8, else the Windows code page, which Latin-1 matches in all letters.
QString DecodeText(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

class PlainStepDialog : public StepDialog {
 public:
  using StepDialog::AddButton;
  using StepDialog::AddText;
  using StepDialog::Body;
  using StepDialog::StepDialog;
};

}  // namespace

QtSetupUi::QtSetupUi() = default;

QtSetupUi::~QtSetupUi() { CloseProgress(); }

QWidget* QtSetupUi::Parent() const { return background_.get(); }

void QtSetupUi::ShowBackground(const BackgroundLook& look) {
  background_ = std::make_unique<BackgroundWindow>(look);
  background_->showMaximized();
}

void QtSetupUi::CloseBackground() {
  CloseProgress();
  if (background_) background_->close();
  background_.reset();
}

StepResult QtSetupUi::Welcome() {
  PlainStepDialog dialog(Parent(), 107, Text(kSetupCaption));
  dialog.AddText(Text(kWelcomeText));
  dialog.AddText(Text(kWelcomeHint));
  dialog.AddButton(Text(kContinueButton), static_cast<int>(StepResult::next), true);
  dialog.AddButton(Text(kExitButton), static_cast<int>(StepResult::exit));
  return static_cast<StepResult>(dialog.Run());
}

StepResult QtSetupUi::AskDestination(std::string& path) {
  DestinationDialog dialog(Parent(), Text(path));
  auto result = static_cast<StepResult>(dialog.Run());
  if (result == StepResult::next) path = dialog.Path().toStdString();
  return result;
}

void QtSetupUi::InvalidDrive() {
  QApplication::beep();
  QMessageBox box(QMessageBox::Warning, Text(kInvalidDriveCaption), Text(kInvalidDriveText), QMessageBox::Ok, Parent());
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

StepResult QtSetupUi::ChooseOptions(std::vector<OptionChoice>& options, std::int64_t fixedSize,
                                    std::optional<std::int64_t> available) {
  OptionsDialog dialog(Parent(), options, fixedSize, available);
  auto result = static_cast<StepResult>(dialog.Run());
  std::vector<bool> selection = dialog.Selection();
  for (std::size_t i = 0; i < options.size(); ++i) options[i].selected = selection[i];
  return result;
}

StepResult QtSetupUi::InsufficientSpace(std::int64_t needed, std::int64_t available) {
  PlainStepDialog dialog(Parent(), 109, Text(kInsufficientSpaceCaption));
  dialog.AddText(Text(kInsufficientSpaceText));
  dialog.AddText(Text(std::string(kSpaceNeededLabel) + " " + KiloBytes(needed)))->setObjectName("text123");
  dialog.AddText(Text(std::string(kSpaceAvailableLabel) + " " + KiloBytes(available)))->setObjectName("text124");
  dialog.AddText(Text(kInsufficientSpaceHint));
  dialog.AddButton(Text(kFixButton), static_cast<int>(StepResult::back), true);
  dialog.AddButton(Text(kIgnoreButton), static_cast<int>(StepResult::next));
  int result = dialog.Run();
  return result == static_cast<int>(StepResult::next) ? StepResult::next : StepResult::back;
}

std::optional<std::string> QtSetupUi::AskUser(const UserPrompt& prompt) {
  PromptDialog dialog(Parent(), prompt);
  if (static_cast<StepResult>(dialog.Run()) != StepResult::next) return std::nullopt;
  return dialog.Answer().toStdString();
}

void QtSetupUi::ReadBox(const std::string& caption, const std::string& text) {
  PlainStepDialog dialog(Parent(), 111, caption.empty() ? Text(kReadCaption) : Text(caption));
  auto* edit = new QPlainTextEdit(&dialog);
  edit->setObjectName("edit122");
  edit->setReadOnly(true);
  edit->setPlainText(DecodeText(text));
  edit->setMinimumSize(480, 320);
  dialog.Body()->addWidget(edit);
  dialog.AddButton(Text(kOkButton), kOk, true);
  dialog.Run();
}

void QtSetupUi::ShowClosing(int resource, std::string_view caption, std::string_view text) {
  PlainStepDialog dialog(Parent(), resource, Text(caption));
  dialog.AddText(Text(text));
  dialog.AddButton(Text(kOkButton), kOk, true);
  dialog.Run();
}

void QtSetupUi::Success() { ShowClosing(110, kSuccessCaption, kSuccessText); }

void QtSetupUi::Failure() {
  CloseProgress();
  ShowClosing(106, kFailedCaption, kFailedText);
}

void QtSetupUi::OfferRestart(int rebootPrompt) {
  bool windows = rebootPrompt == 1;
  PlainStepDialog dialog(Parent(), windows ? 113 : 112, Text(windows ? kRestartWindowsCaption : kRebootCaption));
  dialog.AddText(Text(windows ? kRestartWindowsText : kRebootText));
  dialog.AddButton(Text(windows ? kRestartWindowsButton : kRebootButton), kOk);
  dialog.AddButton(Text(kContinueButton), static_cast<int>(StepResult::next), true);
  if (dialog.Run() != kOk) return;
  QMessageBox hint(QMessageBox::Information, Text(windows ? kRestartWindowsCaption : kRebootCaption),
                   Text(windows ? kRestartHint : kRebootHint), QMessageBox::Ok, Parent());
  hint.setDefaultButton(QMessageBox::Ok);
  hint.exec();
}

bool QtSetupUi::Message(MessageStyle style, const std::string& caption, const std::string& text) {
  QMessageBox::Icon icon = style == MessageStyle::error     ? QMessageBox::Critical
                           : style == MessageStyle::warning ? QMessageBox::Warning
                                                            : QMessageBox::Information;
  QMessageBox::StandardButtons buttons =
      style == MessageStyle::insertDisk ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok;
  QApplication::beep();
  QMessageBox box(icon, Text(caption), Text(text), buttons, Parent());
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok;
}

bool QtSetupUi::AskOverwrite(OverwriteQuestion question, const FileFacts& existing, const FileFacts& replacement) {
  bool newer = question == OverwriteQuestion::newerFile;
  PlainStepDialog dialog(Parent(), newer ? 114 : 116, Text(newer ? kOverwriteNewerCaption : kOverwriteHigherCaption));
  dialog.AddText(Text(newer ? kOverwriteNewerText : kOverwriteHigherText));
  dialog.AddText(Text(kExistingFileLabel));
  dialog.AddText(Text(existing.name))->setObjectName("text125");
  dialog.AddText(Text(existing.detail))->setObjectName(newer ? "text126" : "text128");
  dialog.AddText(Text(kReplacementFileLabel));
  dialog.AddText(Text(replacement.name))->setObjectName("text129");
  dialog.AddText(Text(replacement.detail))->setObjectName(newer ? "text130" : "text131");
  dialog.AddText(Text(kOverwriteQuestion));
  dialog.AddButton(Text(kYesButton), kYes);
  dialog.AddButton(Text(kNoButton), kNo, true);
  return dialog.Run() == kYes;
}

void QtSetupUi::OpenProgress() {
  CloseProgress();
  cancelled_ = false;
  progress_ = new ProgressDialog(Parent());
  progress_->setAttribute(Qt::WA_DeleteOnClose, false);
  progress_->show();
}

void QtSetupUi::ShowProgressStep(const std::string& verb, const std::string& source, const std::string& destination) {
  if (progress_) progress_->ShowStep(Text(verb), Text(source), Text(destination));
}

void QtSetupUi::SetProgress(int percent) {
  if (progress_) progress_->SetPercent(percent);
}

void QtSetupUi::CloseProgress() {
  if (!progress_) return;
  cancelled_ = cancelled_ || progress_->Cancelled();
  progress_->hide();
  delete progress_.data();
  progress_.clear();
}

bool QtSetupUi::Cancelled() { return cancelled_ || (progress_ && progress_->Cancelled()); }

void QtSetupUi::RunPendingEvents() { QCoreApplication::processEvents(); }

void QtSetupUi::Note(const std::string& text) { std::fprintf(stderr, "install: %s\n", text.c_str()); }

}  // namespace setup::gui
