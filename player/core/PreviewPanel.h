// The MPEG preview dialog as the document sees it: its buttons and its three value texts, kept up
// to date by the preview poll and by the end of a polling loop.
#pragma once

#include <cstdint>
#include <string>

namespace brivanel {

namespace mpeg_button {
inline constexpr int rew = 1026;
inline constexpr int pause = 1027;
inline constexpr int ff = 1028;
inline constexpr int slow = 1030;
inline constexpr int frz = 1031;
inline constexpr int next = 1032;
inline constexpr int stop = 1033;
inline constexpr int play = 1034;
}  // namespace mpeg_button

class PreviewPanel {
 public:
  virtual ~PreviewPanel() = default;
  virtual void EnableButton(int id, bool enable) = 0;
  virtual void ShowValues(const std::string& size, const std::string& rate, const std::string& counter) = 0;
  // 1 after Play, 4 after Slow.
  virtual std::uint16_t PlayMode() const = 0;
};

// "FF", "Frz", "Next", "Pause", "Rew" and "Slow" disabled, "Stop" enabled.
void LockSteppingButtons(PreviewPanel& panel);

// The play time as the counter shows it: "hh:mm:ss" from the three upper bytes of time, each byte
// as its tens and its units digit (a byte of 100 or more gives a tens character beyond "9").
std::string PreviewTimeText(std::uint32_t time);

}  // namespace brivanel
