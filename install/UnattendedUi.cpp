#include "install/UnattendedUi.h"

#include "install/Texts.h"

namespace setup {

void UnattendedUi::Line(const std::string& text) {
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void UnattendedUi::ShowBackground(const BackgroundLook& look) {
  if (!look.windowTitle.empty()) Line(look.windowTitle);
}

StepResult UnattendedUi::Welcome() { return StepResult::next; }

StepResult UnattendedUi::AskDestination(std::string& path) {
  if (invalidDrive_) return StepResult::exit;
  Line("Destination: " + path);
  return StepResult::next;
}

void UnattendedUi::InvalidDrive() {
  invalidDrive_ = true;
  std::string text = std::string(kInvalidDriveCaption) + ": " + std::string(kInvalidDriveText);
  Line(text);
  std::fprintf(errors_, "install: %s\n", text.c_str());
}

StepResult UnattendedUi::ChooseOptions(std::vector<OptionChoice>& options, std::int64_t, std::optional<std::int64_t>) {
  for (const OptionChoice& option : options) {
    Line(std::string(option.selected ? "Option selected: " : "Option not selected: ") + option.description + " (" +
         KiloBytes(option.size) + ")");
  }
  return StepResult::next;
}

StepResult UnattendedUi::InsufficientSpace(std::int64_t needed, std::int64_t available) {
  std::string text = std::string(kInsufficientSpaceCaption) + ": " + std::string(kSpaceNeededLabel) + " " +
                     KiloBytes(needed) + ", " + std::string(kSpaceAvailableLabel) + " " + KiloBytes(available);
  Line(text);
  std::fprintf(errors_, "install: %s\n", text.c_str());
  return StepResult::exit;
}

std::optional<std::string> UnattendedUi::AskUser(const UserPrompt& prompt) {
  Line(prompt.question + " " + prompt.proposed);
  return prompt.proposed;
}

void UnattendedUi::Success() { Line(std::string(kSuccessText)); }

void UnattendedUi::Failure() {
  Line("The setup process is incomplete.");
  std::fprintf(errors_, "install: the setup process is incomplete\n");
}

void UnattendedUi::OfferRestart(int rebootPrompt) { Line(std::string(rebootPrompt == 1 ? kRestartHint : kRebootHint)); }

bool UnattendedUi::Message(MessageStyle style, const std::string& caption, const std::string& text) {
  std::string line = caption.empty() ? text : caption + ": " + text;
  Line(line);
  if (style != MessageStyle::warning) std::fprintf(errors_, "install: %s\n", text.c_str());
  return false;
}

bool UnattendedUi::AskOverwrite(OverwriteQuestion question, const FileFacts& existing, const FileFacts& replacement) {
  Line(std::string(question == OverwriteQuestion::newerFile ? kOverwriteNewerCaption : kOverwriteHigherCaption) +
       ": keeping " + existing.name + " (" + existing.detail + "), not replaced by " + replacement.name + " (" +
       replacement.detail + ")");
  return false;
}

void UnattendedUi::ShowProgressStep(const std::string& verb, const std::string& source,
                                    const std::string& destination) {
  Line(verb + " " + source + " -> " + destination);
}

void UnattendedUi::SetProgress(int percent) {
  if (percent < 0 || percent > 100 || percent == percent_) return;
  percent_ = percent;
  Line(PercentText(percent));
}

void UnattendedUi::Note(const std::string& text) { Line(text); }

}  // namespace setup
