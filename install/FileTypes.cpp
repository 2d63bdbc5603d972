#include "install/FileTypes.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "install/DesktopMenu.h"
#include "platform/DosPaths.h"
#include "platform/Profile.h"
#include "platform/Spawn.h"

namespace setup {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeclaredPrefix = "application/x-kestrune-";
constexpr std::string_view kOpenCommand = "\\shell\\open\\command";
constexpr std::string_view kDefaultApplications = "Default Applications";
constexpr std::string_view kAddedAssociations = "Added Associations";

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && platform::EqualNoCase(text.substr(text.size() - end.size()), end);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// An extension a glob can stand for as "*.ext".
bool IsPlainExtension(std::string_view extension) {
  return !extension.empty() && extension.find_first_of("\\/*?[]:;") == std::string_view::npos;
}

// One class of the registration entries: its keys, as last set.
struct ClassEntries {
  std::string name;
  std::optional<std::size_t> description;  // index of the entry
  std::optional<std::size_t> command;
};

std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

bool IsSectionLine(std::string_view line) { return Trim(line).starts_with('['); }

// Sets key to value in section of a key file's lines, adding the key or the section when missing.
void SetKey(std::vector<std::string>& lines, std::string_view section, std::string_view key, const std::string& value) {
  const std::string header = "[" + std::string(section) + "]";
  auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return Trim(line) == header; });
  if (start == lines.end()) {
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back(header);
    lines.push_back(std::string(key) + "=" + value);
    return;
  }
  auto end = std::find_if(start + 1, lines.end(), [](const std::string& line) { return IsSectionLine(line); });
  auto last = start;
  for (auto it = start + 1; it != end; ++it) {
    std::size_t equals = it->find('=');
    if (equals != std::string::npos && Trim(std::string_view(*it).substr(0, equals)) == key) {
      *it = std::string(key) + "=" + value;
      return;
    }
    if (!Trim(*it).empty()) last = it;
  }
  lines.insert(last + 1, std::string(key) + "=" + value);
}

// The value of key in section, or empty.
std::string KeyValue(const std::vector<std::string>& lines, std::string_view section, std::string_view key) {
  const std::string header = "[" + std::string(section) + "]";
  bool inSection = false;
  for (const std::string& line : lines) {
    if (IsSectionLine(line)) {
      inSection = Trim(line) == header;
    } else if (inSection) {
      std::size_t equals = line.find('=');
      if (equals != std::string::npos && Trim(std::string_view(line).substr(0, equals)) == key) {
        return std::string(Trim(std::string_view(line).substr(equals + 1)));
      }
    }
  }
  return {};
}

// A ';'-terminated list of desktop entries with entry first and nowhere else.
std::string ListWithFirst(std::string_view list, const std::string& entry) {
  std::string out = entry + ";";
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = std::min(list.find(';', start), list.size());
    std::string_view item = Trim(list.substr(start, end - start));
    if (!item.empty() && item != entry) out += std::string(item) + ";";
    start = end + 1;
  }
  return out;
}

std::string PackageXml(const std::string& type, const std::string& comment,
                       const std::vector<std::string>& extensions) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"" +
      type +
      "\">\n"
      "    <comment>" +
      XmlText(comment) + "</comment>\n";
  for (const std::string& extension : extensions) xml += "    <glob pattern=\"*." + XmlText(extension) + "\"/>\n";
  return xml + "  </mime-type>\n</mime-info>\n";
}

class Registrar {
 public:
  Registrar(const FileTypeFolders& folders, const std::function<void(const std::string&)>& note)
      : folders_(folders), note_(note) {
    databases_.push_back(folders.mime);
    databases_.insert(databases_.end(), folders.sharedMime.begin(), folders.sharedMime.end());
  }

  void Register(const FileType& type) {
    const std::string name = type.description.empty() ? type.className : type.description;
    auto command = ResolveCommandLine(type.command, "");
    if (!command) {
      note_("The file type " + name + " has no program to open it; it is not registered");
      return;
    }
    if (!command->found) note_("The program " + command->program + " that opens " + name + " files was not found");

    std::vector<std::string> mimeTypes;
    std::vector<std::string> declaredGlobs;
    for (const std::string& extension : type.extensions) {
      std::string known = KnownMimeType(extension, databases_);
      if (known.empty()) {
        known = DeclaredMimeType(type.className);
        declaredGlobs.push_back(extension);
      }
      if (std::find(mimeTypes.begin(), mimeTypes.end(), known) == mimeTypes.end()) mimeTypes.push_back(known);
    }
    const std::string slug = MenuSlug(type.className);
    if (!declaredGlobs.empty()) {
      fs::path package = folders_.mime / "packages" / ("kestrune-" + slug + ".xml");
      if (!Write(package, PackageXml(DeclaredMimeType(type.className), name, declaredGlobs))) return;
      databaseChanged_ = true;
    }

    const std::string desktopId = "kestrune-open-" + slug + ".desktop";
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + EntryString(name) +
                        "\nExec=" + DesktopExec(*command, true) + "\nMimeType=";
    for (const std::string& mimeType : mimeTypes) entry += mimeType + ";";
    entry += "\nNoDisplay=true\nTerminal=false\n";
    if (!Write(folders_.applications / desktopId, entry)) return;

    std::vector<std::string> lines = ReadLines(folders_.mimeappsList);
    for (const std::string& mimeType : mimeTypes) {
      SetKey(lines, kDefaultApplications, mimeType, desktopId + ";");
      SetKey(lines, kAddedAssociations, mimeType,
             ListWithFirst(KeyValue(lines, kAddedAssociations, mimeType), desktopId));
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    Write(folders_.mimeappsList, text);
  }

  // Rebuilds the user's MIME database when a type was declared.
  void Finish() {
    if (!databaseChanged_) return;
    std::string error;
    auto status = platform::RunQuietly("update-mime-database", {folders_.mime.string()}, error);
    if (!status) {
      note_("The new file types are not known to the desktop yet: " + error);
    } else if (*status != 0) {
      note_("update-mime-database " + folders_.mime.string() + " ended with status " + std::to_string(*status));
    }
  }

 private:
  bool Write(const fs::path& file, const std::string& content) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (!error && WriteFileAtomically(file, content)) return true;
    note_("Cannot write " + file.string() + (error ? ": " + error.message() : std::string()));
    return false;
  }

  const FileTypeFolders& folders_;
  const std::function<void(const std::string&)>& note_;
  std::vector<fs::path> databases_;
  bool databaseChanged_ = false;
};

}  // namespace

RegistrationPlan PlanRegistration(const std::vector<RegistrationEntry>& entries) {
  // The last value of each key, the keys in the order they first appear.
  std::vector<RegistrationEntry> keys;
  for (const RegistrationEntry& entry : entries) {
    auto same = std::find_if(keys.begin(), keys.end(),
                             [&](const RegistrationEntry& key) { return platform::EqualNoCase(key.key, entry.key); });
    if (same == keys.end()) {
      keys.push_back(entry);
    } else {
      same->value = entry.value;
    }
  }

  std::vector<ClassEntries> classes;
  auto classOf = [&](std::string_view name) -> ClassEntries& {
    auto it = std::find_if(classes.begin(), classes.end(),
                           [&](const ClassEntries& known) { return platform::EqualNoCase(known.name, name); });
    if (it != classes.end()) return *it;
    classes.push_back({std::string(name), std::nullopt, std::nullopt});
    return classes.back();
  };
  std::vector<bool> used(keys.size(), false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string_view key = keys[i].key;
    if (key.find('\\') == std::string_view::npos && !key.starts_with('.') && !key.empty()) {
      classOf(key).description = i;
    } else if (EndsWithNoCase(key, kOpenCommand)) {
      std::string_view name = key.substr(0, key.size() - kOpenCommand.size());
      if (!name.empty() && name.find('\\') == std::string_view::npos) classOf(name).command = i;
    }
  }

  RegistrationPlan plan;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string_view key = keys[i].key;
    if (!key.starts_with('.') || !IsPlainExtension(key.substr(1))) continue;
    std::string_view className = Trim(keys[i].value);
    if (className.empty() || className.find('\\') != std::string_view::npos) continue;
    ClassEntries& found = classOf(className);
    if (!found.command) continue;
    auto type = std::find_if(plan.fileTypes.begin(), plan.fileTypes.end(), [&](const FileType& fileType) {
      return platform::EqualNoCase(fileType.className, className);
    });
    if (type == plan.fileTypes.end()) {
      std::string description = found.description ? keys[*found.description].value : std::string();
      plan.fileTypes.push_back({found.name, description, {}, keys[*found.command].value});
      type = plan.fileTypes.end() - 1;
      used[*found.command] = true;
      if (found.description) used[*found.description] = true;
    }
    type->extensions.push_back(std::string(key.substr(1)));
    used[i] = true;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!used[i]) plan.unsupported.push_back(keys[i].key);
  }
  return plan;
}

FileTypeFolders FileTypeFolders::ForUser() {
  FileTypeFolders folders;
  fs::path data = platform::UserDataHome();
  folders.mime = data / "mime";
  folders.applications = data / "applications";
  folders.mimeappsList = platform::UserConfigurationHome() / "mimeapps.list";
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = std::min(list.find(':', start), list.size());
    fs::path folder = list.substr(start, end - start);
    if (folder.is_absolute()) folders.sharedMime.push_back(folder / "mime");
    start = end + 1;
  }
  return folders;
}

std::string KnownMimeType(std::string_view extension, const std::vector<fs::path>& folders) {
  const std::string glob = "*." + std::string(extension);
  std::string best;
  long bestWeight = -1;
  for (const fs::path& folder : folders) {
    for (const std::string& line : ReadLines(folder / "globs2")) {
      if (line.empty() || line.front() == '#') continue;
      // weight:type:glob[:flags]
      std::size_t first = line.find(':');
      std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      std::size_t third = line.find(':', second + 1);
      std::string type = line.substr(first + 1, second - first - 1);
      std::string pattern =
          line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
      bool caseSensitive = third != std::string::npos && line.find("cs", third) != std::string::npos;
      bool matches = caseSensitive ? pattern == glob : Lower(pattern) == Lower(glob);
      if (!matches || type.starts_with(kDeclaredPrefix)) continue;
      long weight = std::strtol(line.c_str(), nullptr, 10);
      if (weight > bestWeight) {
        bestWeight = weight;
        best = type;
      }
    }
  }
  return best;
}

std::string DeclaredMimeType(std::string_view className) { return std::string(kDeclaredPrefix) + MenuSlug(className); }

void RegisterFileTypes(const std::vector<FileType>& types, const FileTypeFolders& folders,
                       const std::function<void(const std::string&)>& note) {
  Registrar registrar(folders, note);
  for (const FileType& type : types) registrar.Register(type);
  registrar.Finish();
}

}  // namespace setup
