// The board's random block file manager, as far as it talks to the PC: it posts each file or
// directory request in the disk request block (window offset 0x20A4) with bit 15 of the mailbox,
// moves the data the request carries through the board buffer, and waits for the PC's reply.
//
// Data the PC returns comes either as one copy into the board buffer (up to 1764 bytes) or as a
// double-buffered move; data the board writes always goes as a double-buffered move, once the PC
// has marked the buffer busy. The board clears bufferBusy when it has taken a reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "board/Link.h"
#include "board/WindowMap.h"

namespace board {

inline constexpr std::uint32_t kBoardBuffer = kDataBuffer;  // where the board keeps its transfer buffer

enum class DiskCode : std::uint16_t {
  chd = 1,
  open = 2,
  close = 3,
  read = 4,
  write = 5,
  create = 6,
  makeDirectory = 7,
  remove = 8,
  seek = 9,
  getSize = 10,
  getPosition = 11,
  getEof = 12,
  fdByNumber = 13,
  fdOfPath = 14,
  setAttributes = 15,
  setSize = 16,
  readLine = 20,
  writeLine = 21,
};

// The fields a request carries; unset ones go as 0.
struct DiskRequest {
  std::uint16_t code = 0;
  std::uint16_t pathNumber = 0;
  std::uint16_t accessMode = 0;
  std::uint32_t position = 0;
  std::uint32_t count = 0;
  std::uint32_t fdNumber = 0;
  std::uint32_t bufferAddress = kBoardWindowAddress + kBoardBuffer;
  std::uint16_t deviceIndex = 0;
  std::uint16_t dataDirSlot = 0;
  std::uint16_t execDirSlot = 0;
  std::string name;
  std::vector<std::byte> data;  // what a write sends
  bool rawName = false;         // send name's bytes as they are, without a terminating zero
};

struct DiskReply {
  LinkStatus status = LinkStatus::done;
  std::uint16_t result = 0;  // OS-9 error number
  std::uint16_t pathNumber = 0;
  std::uint32_t position = 0;
  std::uint32_t count = 0;
  std::uint16_t dataDirSlot = 0;
  std::uint16_t execDirSlot = 0;
  std::vector<std::byte> data;  // what a read returned
  bool ok() const { return status == LinkStatus::done && result == 0; }
};

// One request at a time: the request block is the board's only channel to the disk service.
class DiskFileManager {
 public:
  explicit DiskFileManager(BoardLink& link) : link_(link) {}

  DiskReply Transact(const DiskRequest& request, std::stop_token stop = {});
  // The board stops: a request waiting for its reply gives up at once, until Resume. Any thread.
  void Abandon() { abandoned_ = true; }
  void Resume() { abandoned_ = false; }

 private:
  DiskReply TransactLocked(const DiskRequest& request, std::stop_token stop);

  BoardLink& link_;
  std::mutex mutex_;
  std::atomic<bool> abandoned_{false};
};

}  // namespace board
