// The font steps, as this system keeps fonts: a font is copied into the user's font folder and
// fontconfig is asked to take it in; removing a font deletes the copy there.
//
// The setup program keeps a record of the fonts it put there: "installed-fonts" in its data folder,
// one line per font, the FNV-1a hash of the file in hexadecimal, a blank and the file's name. A
// font is removed only when the record holds it and the file is still the one it copied, and a
// font already in the folder that the record does not hold is never replaced: a font the user put
// there stays, whatever its name.
#pragma once

#include <filesystem>
#include <string>

namespace setup {

struct FontFolders {
  std::filesystem::path fonts;   // $XDG_DATA_HOME/fonts
  std::filesystem::path record;  // $XDG_DATA_HOME/brivanel/installed-fonts

  static FontFolders ForUser();
};

enum class FontChange {
  changed,    // the font folder changed
  unchanged,  // nothing to do: the font is there already, or was not there to remove
  refused,    // left alone or failed; error says why
};

// Copies font into the font folder (created when missing) and records it.
FontChange AddFontFile(const std::filesystem::path& font, const FontFolders& folders, std::string& error);
// Deletes the copy of font in the font folder when the record says setup put it there.
FontChange RemoveFontFile(const std::filesystem::path& font, const FontFolders& folders, std::string& error);
// Runs "fc-cache -f fontFolder".
bool RefreshFontCache(const std::filesystem::path& fontFolder, std::string& error);

}  // namespace setup
