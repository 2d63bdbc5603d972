#include "install/Texts.h"

namespace setup {

std::string_view MessageText(int number) {
  switch (number) {
    case kCannotCreateDirectory: return "Cannot create directory %1";
    case kCannotAccessDirectory: return "Cannot access directory %1";
    case kInsertDisk: return "Insert disk labeled '%1'";
    case kCannotCreate: return "Cannot create %1";
    case kCannotLoadProgramManager: return "Cannot load Program Manager";
    case kInsufficientSpaceToWrite: return "Insufficient space to write %1";
    case kErrorWriting: return "Error writing %1";
    case kCouldNotOpen: return "Could not open the file %1";
    case kFileMissing: return "File %1 is missing";
    case kCannotAppend: return "Cannot append to %1";
    case kDiskNumber: return "Disk #%d";
    case kVerbExpanding: return "Expanding:";
    case kVerbMoving: return "Moving:";
    case kVerbCopying: return "Copying:";
    case kVerbAppending: return "Appending:";
    default: return {};
  }
}

std::string MessageWith(int number, std::string_view argument) {
  std::string text(MessageText(number));
  if (std::size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

std::string DiskLabel(int disk) {
  std::string text(MessageText(kDiskNumber));
  text.replace(text.find("%d"), 2, std::to_string(disk));
  return text;
}

std::string CannotExpandText(std::string_view value, std::string_view reason) {
  return "Cannot expand the script value " + std::string(value) + ": " + std::string(reason);
}

std::string ClimbsOutText(std::string_view path) {
  return "Setup does not write to " + std::string(path) + ": the path climbs out of its folder with \"..\"";
}

std::string UnsupportedRegistrationText(const std::vector<std::string>& keys) {
  std::string text = "Registration entries not supported on this system, left out:";
  for (std::size_t i = 0; i < keys.size(); ++i) text += (i == 0 ? " " : ", ") + keys[i];
  return text + " (only file types, an extension with its class and the class's open command, are registered)";
}

std::string TrailingDataText(int files, std::string_view first) {
  std::string which = files == 1 ? std::string(first)
                                 : std::to_string(files) + " compressed files (the first " + std::string(first) + ")";
  return "Expanded " + which + " to the length in the header; the data after it was left out";
}

std::string KiloBytes(std::int64_t bytes) { return std::to_string(bytes / 1000) + " KB"; }

std::string PercentText(int percent) { return std::to_string(percent) + "%"; }

}  // namespace setup
