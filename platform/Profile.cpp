#include "platform/Profile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  return Trim(line.substr(0, line.find(']')));
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

// A key line: "key=value", or a bare word, which counts as a key with an empty value.
std::optional<Entry> KeyEntry(std::string_view line) {
  std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
  std::size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return Entry{trimmed, {}};
  return Entry{Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1))};
}

std::string CutToBuffer(std::string_view value, std::size_t bufferSize) {
  if (bufferSize == 0) return {};
  return std::string(value.substr(0, bufferSize - 1));
}

bool IsReadOnly(const std::filesystem::path& file) {
  std::error_code error;
  auto status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status)) return false;
  return (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

Profile::Profile(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<Profile> Profile::Load(const std::filesystem::path& file, std::string& error) {
  Profile profile(file);
  std::error_code status;
  if (!std::filesystem::exists(file, status)) return profile;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    error = "cannot read " + file.string();
    return std::nullopt;
  }
  std::string text = content.str();
  if (text.find("\r\n") != std::string::npos) profile.lineEnd_ = "\r\n";
  profile.endsWithLineEnd_ = text.empty() || text.back() == '\n';
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    profile.lines_.push_back({std::move(line)});
    start = end + 1;
  }
  return profile;
}

std::optional<std::size_t> Profile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    auto name = SectionName(lines_[i].text);
    if (name && EqualNoCase(*name, section)) return i;
  }
  return std::nullopt;
}

std::size_t Profile::SectionEnd(std::size_t sectionLine) const {
  std::size_t i = sectionLine + 1;
  while (i < lines_.size() && !SectionName(lines_[i].text)) ++i;
  return i;
}

std::optional<std::size_t> Profile::FindKey(std::size_t sectionLine, std::string_view key) const {
  std::size_t end = SectionEnd(sectionLine);
  for (std::size_t i = sectionLine + 1; i < end; ++i) {
    auto entry = KeyEntry(lines_[i].text);
    if (entry && EqualNoCase(entry->key, key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> Profile::FindValue(std::string_view section, std::string_view key) const {
  auto sectionLine = FindSection(section);
  if (!sectionLine) return std::nullopt;
  auto keyLine = FindKey(*sectionLine, key);
  if (!keyLine) return std::nullopt;
  return KeyEntry(lines_[*keyLine].text)->value;
}

std::string Profile::GetRawString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                  std::size_t bufferSize) const {
  auto value = FindValue(section, key);
  return CutToBuffer(value ? *value : defaultValue, bufferSize);
}

std::string Profile::GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                               std::size_t bufferSize) const {
  auto value = FindValue(section, key);
  if (!value) return CutToBuffer(defaultValue, bufferSize);
  std::string_view text = *value;
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return CutToBuffer(text, bufferSize);
}

int Profile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
  auto value = FindValue(section, key);
  if (!value) return defaultValue;
  std::string_view text = Trim(*value);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  long long number = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    number = number * 10 + (c - '0');
    if (number > 0xFFFFFFFFLL) break;
  }
  // Numbers wrap to 32 bits, as the classic conversion does.
  auto bits = static_cast<std::uint32_t>(negative ? -number : number);
  return static_cast<int>(bits);
}

bool Profile::HasKey(std::string_view section, std::string_view key) const {
  return FindValue(section, key).has_value();
}

void Profile::SetString(std::string_view section, std::string_view key, std::optional<std::string_view> value) {
  auto sectionLine = FindSection(section);
  if (!sectionLine) {
    if (!value) return;
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back({""});
    lines_.push_back({"[" + std::string(section) + "]"});
    lines_.push_back({std::string(key) + "=" + std::string(*value)});
    return;
  }
  if (auto keyLine = FindKey(*sectionLine, key)) {
    if (!value) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*keyLine));
      return;
    }
    // The key keeps the spelling it has in the file.
    std::string_view oldKey = KeyEntry(lines_[*keyLine].text)->key;
    lines_[*keyLine].text = std::string(oldKey) + "=" + std::string(*value);
    return;
  }
  if (!value) return;
  // A new key goes after the section's last non-blank line, before the blank lines that separate
  // it from the next section.
  std::size_t insertAt = SectionEnd(*sectionLine);
  while (insertAt > *sectionLine + 1 && Trim(lines_[insertAt - 1].text).empty()) --insertAt;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), {std::string(key) + "=" + std::string(*value)});
}

void Profile::RemoveSection(std::string_view section) {
  auto sectionLine = FindSection(section);
  if (!sectionLine) return;
  std::size_t end = SectionEnd(*sectionLine);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*sectionLine),
               lines_.begin() + static_cast<std::ptrdiff_t>(end));
}

bool Profile::Save(std::string& error) const {
  if (IsReadOnly(file_)) {
    error = "cannot write " + file_.string() + ": the file is read-only";
    return false;
  }
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    text += lines_[i].text;
    if (i + 1 < lines_.size() || endsWithLineEnd_) text += lineEnd_;
  }
  std::filesystem::path temporary = file_;
  temporary += ".new";
  std::error_code statusError;
  auto oldStatus = std::filesystem::status(file_, statusError);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot write " + file_.string() + ": " + std::strerror(errno);
      return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      error = "cannot write " + file_.string() + ": " + std::strerror(errno);
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  if (!statusError && std::filesystem::exists(oldStatus)) {
    std::error_code ignored;
    std::filesystem::permissions(temporary, oldStatus.permissions(), ignored);
  }
  std::error_code renameError;
  std::filesystem::rename(temporary, file_, renameError);
  if (renameError) {
    error = "cannot write " + file_.string() + ": " + renameError.message();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    const std::filesystem::path& file, std::size_t bufferSize) {
  std::string error;
  auto profile = Profile::Load(file, error);
  if (!profile) return std::string(defaultValue.substr(0, bufferSize ? bufferSize - 1 : 0));
  return profile->GetString(section, key, defaultValue, bufferSize);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::filesystem::path& file) {
  std::string error;
  auto profile = Profile::Load(file, error);
  return profile ? profile->GetInt(section, key, defaultValue) : defaultValue;
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::optional<std::string_view> value,
                               const std::filesystem::path& file, std::string& error) {
  auto profile = Profile::Load(file, error);
  if (!profile) return false;
  profile->SetString(section, key, value);
  return profile->Save(error);
}

}  // namespace platform
