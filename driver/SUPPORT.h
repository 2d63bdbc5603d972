// SUPPORT: the driver's own files in the modules folder — the saved configuration (SPRAM.BIN), the
// folder list (ROMLIST.TXT), whole-file load and store of system files — the date and time
// words the board reads, and the audio of a PC CD-ROM drive in the manner of the AppleCD driver:
// each call builds a parameter block for the drive and hands it to PBControl.
#pragma once

#include <cstdint>
#include <span>

#include "driver/PCGLUE.h"

namespace kestrune {

inline constexpr int kMaxFolderEntries = 64;

std::int16_t ReadConfiguration(std::uint16_t slot, std::uint8_t* record);
std::int16_t WriteConfiguration(std::uint16_t slot, std::uint8_t* record);
// Fills up to count (in: capacity) entries with the listed files of the modules folder.
std::int16_t ReadFolderContent(std::int16_t volume, std::int32_t directory, const std::uint8_t* folder,
                               std::span<FSSpec> entries, std::int16_t& count);
// Reads the listed file named exactly name into buffer; size = its length.
std::int16_t LoadSystemFile(const std::uint8_t* name, const std::uint8_t* folder, std::int32_t& size,
                            std::span<std::byte> buffer);
// Replaces the file name in the folder by the bytes of data.
std::int16_t CreateSystemFile(const std::uint8_t* name, std::uint32_t fileType, std::uint32_t creator,
                              const std::uint8_t* folder, std::span<const std::byte> data);
// date = year x 65536 + month x 256 + day; time = hour x 65536 + minute x 256 + second.
void GetDateAndTime(std::uint32_t& date, std::uint32_t& time);
std::int16_t GetFileSize(const FSSpec& entry, std::int32_t& size);

// Drive audio. Blocks are absolute (00:02:00 = 150); volume is the CD request block's audio volume
// word, its first and third bytes the left and right attenuation.
std::int16_t StartCDDAAppleCD(std::int16_t driveRef, std::int32_t startBlock, std::int32_t endBlock,
                              std::uint32_t volume);
std::int16_t StopCDDAAppleCD(std::int16_t driveRef, std::uint32_t unused);
std::int16_t PauseCDDAAppleCD(std::int16_t driveRef);
std::int16_t ContCDDAAppleCD(std::int16_t driveRef);
// minute, second and frame as the drive reports them (BCD); playing unless the drive says the
// play ended or the query failed.
std::int16_t StatusCDDAAppleCD(std::int16_t driveRef, std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame,
                               std::uint8_t& playing);
std::int16_t AudioControlAppleCD(std::int16_t driveRef, std::uint8_t left, std::uint8_t right);
// The output level of an attenuation: 0 -> 255 (full), 127 and above -> 1.
std::uint8_t AudioLevel(std::uint32_t attenuation);

}  // namespace kestrune
