// The setup program's texts: its numbered messages, the words shown while files are processed,
// and the captions and texts of its dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// Numbers of the string table.
enum Message : int {
  kCannotCreateDirectory = 5,
  kCannotAccessDirectory = 6,
  kInsertDisk = 7,
  kCannotCreate = 8,
  kCannotLoadProgramManager = 9,
  kInsufficientSpaceToWrite = 11,
  kErrorWriting = 12,
  kCouldNotOpen = 15,
  kFileMissing = 16,
  kCannotAppend = 17,
  kDiskNumber = 18,
  kVerbExpanding = 19,
  kVerbMoving = 20,
  kVerbCopying = 21,
  kVerbAppending = 22,
};

// The text of a string-table entry, with its "%1" or "%d" still in it.
std::string_view MessageText(int number);
// The text with its "%1" replaced by argument.
std::string MessageWith(int number, std::string_view argument);
// Message 18 for disk n.
std::string DiskLabel(int disk);

// Messages of this build that the string table has no entry for.
std::string CannotExpandText(std::string_view value, std::string_view reason);
std::string ClimbsOutText(std::string_view path);
// The one note on registration entries that have no counterpart here.
std::string UnsupportedRegistrationText(const std::vector<std::string>& keys);
// The one note on compressed files that held data beyond the length in their headers.
std::string TrailingDataText(int files, std::string_view first);

// Sizes as the dialogs show them: bytes / 1000, "%ld KB".
std::string KiloBytes(std::int64_t bytes);
// A percentage as the progress bar shows it, "%d%%".
std::string PercentText(int percent);

// Dialog captions and fixed texts.
inline constexpr std::string_view kSetupCaption = "Setup";
inline constexpr std::string_view kWelcomeText =
    "Welcome to Setup.\n\nThe setup program installs the application and its associated files on "
    "your computer.";
inline constexpr std::string_view kWelcomeHint =
    "Choose Continue to go on, or Exit to leave Setup without installing anything.";
inline constexpr std::string_view kDestinationCaption = "Destination Path";
inline constexpr std::string_view kDestinationText =
    "The setup program will set up the application and its associated files in the following directory.";
inline constexpr std::string_view kDestinationHint = "To use another directory, type its path in the box below.";
inline constexpr int kDestinationMaxLength = 144;
inline constexpr std::string_view kInvalidDriveCaption = "Invalid Drive";
inline constexpr std::string_view kInvalidDriveText = "The drive you selected is not a valid drive";
inline constexpr std::string_view kOptionsCaption = "Option Selection";
inline constexpr std::string_view kOptionsText = "Select the application options you want to install.";
inline constexpr std::string_view kOptionsListLabel = "&Options:";
inline constexpr std::string_view kSpaceNeededLabel = "Space Needed:";
inline constexpr std::string_view kSpaceAvailableLabel = "Space Available:";
inline constexpr std::string_view kInsufficientSpaceCaption = "Insufficient Disk Space";
inline constexpr std::string_view kInsufficientSpaceText =
    "There is not enough space on the destination drive for the options you selected.";
inline constexpr std::string_view kInsufficientSpaceHint =
    "Choose Fix to change the options or the destination, or Ignore to install anyway.";
inline constexpr std::string_view kPromptCaption = "Prompt";
inline constexpr std::string_view kProgressCaption = "Processing Files";
inline constexpr std::string_view kFromLabel = "From:";
inline constexpr std::string_view kToLabel = "To:";
inline constexpr std::string_view kOverwriteNewerCaption = "Overwrite Newer File";
inline constexpr std::string_view kOverwriteNewerText =
    "The file that setup is about to copy is older than the file already on your computer.";
inline constexpr std::string_view kOverwriteHigherCaption = "Overwrite Higher File Version";
inline constexpr std::string_view kOverwriteHigherText =
    "The file that setup is about to copy has a lower version than the file already on your computer.";
inline constexpr std::string_view kExistingFileLabel = "Existing file:";
inline constexpr std::string_view kReplacementFileLabel = "Replacement file:";
inline constexpr std::string_view kOverwriteQuestion = "Do you want to replace the existing file?";
inline constexpr std::string_view kReadCaption = "Read";
inline constexpr std::string_view kSuccessCaption = "Setup Success";
inline constexpr std::string_view kSuccessText = "The setup process was successful!";
inline constexpr std::string_view kFailedCaption = "Setup Failed";
inline constexpr std::string_view kFailedText =
    "The setup process is incomplete.\n\nRun the setup program again to install the application.";
inline constexpr std::string_view kRestartWindowsCaption = "Restart Windows";
inline constexpr std::string_view kRestartWindowsText = "Restart Windows now?";
inline constexpr std::string_view kRebootCaption = "Reboot System";
inline constexpr std::string_view kRebootText = "Reboot system now?";
// What a click on "Restart Windows" or "Reboot System" does here: it only says what to do, since
// the setup program never logs anyone out nor restarts the computer.
inline constexpr std::string_view kRestartHint = "Log out and log in again to start using the newly installed files.";
inline constexpr std::string_view kRebootHint =
    "Restart the computer when it suits you to start using the newly installed files.";

// Button texts.
inline constexpr std::string_view kContinueButton = "&Continue";
inline constexpr std::string_view kBackButton = "&Back";
inline constexpr std::string_view kExitButton = "&Exit";
inline constexpr std::string_view kFixButton = "&Fix";
inline constexpr std::string_view kIgnoreButton = "&Ignore";
inline constexpr std::string_view kYesButton = "&Yes";
inline constexpr std::string_view kNoButton = "&No";
inline constexpr std::string_view kOkButton = "OK";
inline constexpr std::string_view kCancelButton = "Cancel";
inline constexpr std::string_view kRestartWindowsButton = "&Restart Windows";
inline constexpr std::string_view kRebootButton = "&Reboot System";

}  // namespace setup
