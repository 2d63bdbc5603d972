/*
 * Pins the binary layout and the numbers that the driver shares with the board and the host: byte
 * offsets and sizes of host records, the starting values of driver globals, offsets in the board's
 * memory window and its request blocks, and the command, status, mode and error numbers. Each
 * table goes through ExpectPinned, which compares each constant as compiled with the literal
 * written beside it and names the entry when they differ. Only the globals test depends on run
 * order, because it reads the globals as they stand when it runs.
 */
#include <cstddef>
#include <cstdint>
#include <tuple>

#include <gtest/gtest.h>

#include "driver/Kestrune.h"
#include "driver/WindowMap.h"

namespace {

// offsetof fixes the packing of records that the host reads by byte position, so a field that
// grows, or padding the compiler adds, moves every later offset and fails here instead of
// corrupting a request at run time. For example, csCode at 26 and csParam at 28 leave csCode two
// bytes wide.
TEST(RecordLayout, HostBlocksKeepTheirByteOffsets) {
  EXPECT_EQ(offsetof(ParamBlock, ioResult), 16u);
  EXPECT_EQ(offsetof(ParamBlock, csCode), 26u);
  EXPECT_EQ(offsetof(ParamBlock, csParam), 28u);
  EXPECT_EQ(offsetof(DeviceControlEntry, dCtlFlags), 4u);
  EXPECT_EQ(offsetof(DeviceControlEntry, dCtlStorage), 20u);
  EXPECT_EQ(offsetof(DeviceControlEntry, dCtlCurTicks), 26u);
  EXPECT_EQ(offsetof(DeviceControlEntry, dCtlDelay), 34u);
  EXPECT_EQ(offsetof(DeviceControlEntry, dCtlSlot), 40u);
  EXPECT_EQ(offsetof(DeviceControlEntry, dCtlDevBase), 42u);
  // The whole-record sizes catch growth at the end of a record, which the field offsets above
  // cannot see.
  EXPECT_EQ(sizeof(IOParamBlock), 80u);
  EXPECT_EQ(sizeof(TranslatorState), 518u);
}

// This holds only while no earlier test in the same process has left these globals changed.
// gISABoardOffset is checked through its selector and offset halves separately.
TEST(RecordLayout, GlobalsStartAsTheLibraryDefines) {
  EXPECT_EQ(gIsOpen, 0);
  EXPECT_EQ(gParams, 0u);
  EXPECT_EQ(platform::SelectorOf(gISABoardOffset), 0xCC00);
  EXPECT_EQ(platform::OffsetOf(gISABoardOffset), 0);
  // The first byte of the counted folder name is its length, so zero here means no folder name has
  // been set.
  EXPECT_EQ(gOndrOS9ModulesFolder[0], 0);
}

// Every shared name pinned to the number the board's side documents for it, so that a name that
// moves cannot move the driver, the stand-in and the tests that use it together unnoticed.
struct Pinned {
  // Streamed into a failing comparison, so the output names the constant that moved.
  const char* name;
  // The constant as the headers define it, widened to 32 bits; every number pinned in these tables
  // is non-negative and fits 32 bits, so the widening loses nothing.
  std::uint32_t value;
  // Kept as a literal and never derived from another constant, so a change to a header cannot
  // shift both sides of the comparison together.
  std::uint32_t documented;
};

// Uses EXPECT rather than ASSERT, so one run reports every moved entry in a table instead of
// stopping at the first.
void ExpectPinned(std::initializer_list<Pinned> table) {
  for (const Pinned& entry : table) EXPECT_EQ(entry.value, entry.documented) << entry.name;
}

// The areas chain end to end and the numbers agree: kCdArea 0x2000 plus kCdBlockSize 0x98 gives
// kUcmArea 0x2098, and adding kUcmBlockSize 12 gives kDiskArea 0x20A4. The preview entries are
// disk-block fields seen from the window: 0x20A4 plus kDiskName 0x20 is kPreviewName 0x20C4, plus
// kDiskPreviewParams 0x90 is kPreviewParams 0x2134, and plus kDiskPreviewCommand 0xDE is
// kPreviewCommand 0x2182.
TEST(RecordLayout, WindowAreasSitAtTheirDocumentedOffsets) {
  using namespace kestrune;
  // Some names share one offset and are pinned together: kHostChannel, kHostPending and
  // kHostAreaPlain at 0x219C, kStartParam1 and kOs9Running at 0x2FDA, and kHostDate and
  // kNvramControl at 0x2FEC. The host message and ring follow each other, since 0x219E plus 30 is
  // 0x21BC. kAsyncChunk is twice kDoubleBufferChunk: 2 × 1764 = 3528.
  ExpectPinned({
      {"kConfRegister", kConfRegister, 0x0000},
      {"kCdArea", kCdArea, 0x2000},
      {"kUcmArea", kUcmArea, 0x2098},
      {"kUcmBlockSize", kUcmBlockSize, 12},
      {"kDiskArea", kDiskArea, 0x20A4},
      {"kHostChannel", kHostChannel, 0x219C},
      {"kHostPending", kHostPending, 0x219C},
      {"kHostEnabled", kHostEnabled, 0x219D},
      {"kHostMessage", kHostMessage, 0x219E},
      {"kHostMessageSize", kHostMessageSize, 30},
      {"kHostRing", kHostRing, 0x21BC},
      {"kHostRingSize", kHostRingSize, 30},
      {"kHostAreaExtended", kHostAreaExtended, 0x21DC},
      {"kHostAreaPlain", kHostAreaPlain, 0x219C},
      {"kDataBuffer", kDataBuffer, 0x221C},
      {"kDownloadChunk", kDownloadChunk, 0x25C0},
      {"kChunkReady", kChunkReady, 0x2FC0},
      {"kChunkLoadAddress", kChunkLoadAddress, 0x2FC2},
      {"kChunkLength", kChunkLength, 0x2FC6},
      {"kBootMarker", kBootMarker, 0x2FCA},
      {"kWarmStartAddress", kWarmStartAddress, 0x2FD2},
      {"kStartParam0", kStartParam0, 0x2FD6},
      {"kStartParam1", kStartParam1, 0x2FDA},
      {"kOs9Running", kOs9Running, 0x2FDA},
      {"kHostTime", kHostTime, 0x2FE8},
      {"kHostDate", kHostDate, 0x2FEC},
      {"kNvramControl", kNvramControl, 0x2FEC},
      {"kSpeedTimer", kSpeedTimer, 0x2FF0},
      {"kBoardFlags", kBoardFlags, 0x2FF4},
      {"kBoardIdentity", kBoardIdentity, 0x2FF6},
      {"kBoardStatus", kBoardStatus, 0x2FF8},
      {"kBoardVideo", kBoardVideo, 0x2FF9},
      {"kBoardSystemMode", kBoardSystemMode, 0x2FFA},
      {"kInterruptAck", kInterruptAck, 0x2FFC},
      {"kInterruptBoard", kInterruptBoard, 0x2FFE},
      {"kPreviewName", kPreviewName, 0x20C4},
      {"kPreviewNameSize", kPreviewNameSize, 112},
      {"kPreviewParams", kPreviewParams, 0x2134},
      {"kPreviewCommand", kPreviewCommand, 0x2182},
      {"kPreviewResult", kPreviewResult, 0x2184},
      {"kPreviewState", kPreviewState, 0x2186},
      {"kDoubleBufferChunk", kDoubleBufferChunk, 1764},
      {"kAsyncChunk", kAsyncChunk, 3528},
      {"kDownloadChunkSize", kDownloadChunkSize, 2558},
      {"kBootMarkerValue", kBootMarkerValue, 0x12345678},
      {"kModuleLoadAddress", kModuleLoadAddress, 0x002E8000},
      {"kNvramLoadAddress", kNvramLoadAddress, 0x00282000},
      {"kBoardWindowAddress", kBoardWindowAddress, 0x8FF000},
  });
}

// Most entries are offsets within the CD block, whose size 0x98 is the distance from kCdArea to
// kUcmArea. The entries from kCdNewRequest on are values rather than offsets. kReasonAudioEnd
// 0x8200 is kReasonComplete 0x8000 with kReasonAudio 0x0200 set, and kCdNewRequest uses the same
// top bit as kDiskNewRequest.
TEST(RecordLayout, CdRequestBlockWordsSitAtTheirDocumentedOffsets) {
  using namespace kestrune;
  ExpectPinned({
      {"kCdBlockSize", kCdBlockSize, 0x98},
      {"kCdServiceWord", kCdServiceWord, 0x00},
      {"kCdRingSize", kCdRingSize, 0x02},
      {"kCdIrqReason", kCdIrqReason, 0x06},
      {"kCdAudioMinSec", kCdAudioMinSec, 0x08},
      {"kCdAudioFrame", kCdAudioFrame, 0x0A},
      {"kCdAudioWord0C", kCdAudioWord0C, 0x0C},
      {"kCdAudioWord0E", kCdAudioWord0E, 0x0E},
      {"kCdCommandPacket", kCdCommandPacket, 0x10},
      {"kCdCommandPacketSize", kCdCommandPacketSize, 16},
      {"kCdPlayStartFlag", kCdPlayStartFlag, 0x20},
      {"kCdDataActive", kCdDataActive, 0x22},
      {"kCdWord24", kCdWord24, 0x24},
      {"kCdBytesLeft", kCdBytesLeft, 0x26},
      {"kCdBytesTotal", kCdBytesTotal, 0x2A},
      {"kCdRingOffset", kCdRingOffset, 0x2E},
      {"kCdLong32", kCdLong32, 0x32},
      {"kCdOptionBits", kCdOptionBits, 0x36},
      {"kCdErrorFlag", kCdErrorFlag, 0x38},
      {"kCdStopAudioRequest", kCdStopAudioRequest, 0x3A},
      {"kCdStopRequest", kCdStopRequest, 0x3C},
      {"kCdSeekAck", kCdSeekAck, 0x3E},
      {"kCdAudioVolume", kCdAudioVolume, 0x40},
      {"kCdEventWord", kCdEventWord, 0x44},
      {"kCdMoveTotal", kCdMoveTotal, 0x48},
      {"kCdChunkLength", kCdChunkLength, 0x4E},
      {"kCdChunkAck", kCdChunkAck, 0x54},
      {"kCdHostFlags", kCdHostFlags, 0x56},
      {"kCdSourceMode", kCdSourceMode, 0x58},
      {"kCdMpegPhysPos", kCdMpegPhysPos, 0x5A},
      {"kCdSourceSize", kCdSourceSize, 0x5E},
      {"kCdIrqSkipped", kCdIrqSkipped, 0x62},
      {"kCdBoardBusy", kCdBoardBusy, 0x64},
      {"kCdRequestDone", kCdRequestDone, 0x66},
      {"kCdFmvDmaAborted", kCdFmvDmaAborted, 0x88},
      {"kCdSaveCommand", kCdSaveCommand, 0x8A},
      {"kCdBytes8C", kCdBytes8C, 0x8C},
      {"kCdBoardTicks", kCdBoardTicks, 0x8E},
      {"kCdBytes92", kCdBytes92, 0x92},
      {"kCdNewRequest", kCdNewRequest, 0x8000},
      {"kCdServiceActive", kCdServiceActive, 0x0001},
      {"kCdSaveNvram", kCdSaveNvram, 12},
      {"kReasonComplete", kReasonComplete, 0x8000},
      {"kReasonChunk", kReasonChunk, 0x2000},
      {"kReasonAudio", kReasonAudio, 0x0200},
      {"kReasonAudioEnd", kReasonAudioEnd, 0x8200},
      {"kReasonLoopbackEcho", kReasonLoopbackEcho, 0},
      {"kReasonLoopbackTake", kReasonLoopbackTake, 1},
  });
}

// kDiskDiagnostics at 0xE4 is the last pinned offset, two bytes below kDiskBlockSize 0xE6.
// kDiskName at 0x20 with kDiskNameSize 174 ends at 0xCE, where kDiskReplyReady starts.
// kPreviewNameSize 112 is 0x90 minus 0x20, the span from kDiskName to kDiskPreviewParams. The
// preview fields at 0xDE, 0xE0 and 0xE2 are kPreviewCommand, kPreviewResult and kPreviewState less
// kDiskArea.
TEST(RecordLayout, DiskRequestBlockWordsSitAtTheirDocumentedOffsets) {
  using namespace kestrune;
  ExpectPinned({
      {"kDiskBlockSize", kDiskBlockSize, 0xE6},
      {"kDiskMailbox", kDiskMailbox, 0x00},
      {"kDiskRequestCode", kDiskRequestCode, 0x02},
      {"kDiskResult", kDiskResult, 0x04},
      {"kDiskPathNumber", kDiskPathNumber, 0x06},
      {"kDiskAccessMode", kDiskAccessMode, 0x08},
      {"kDiskPosition", kDiskPosition, 0x0A},
      {"kDiskCount", kDiskCount, 0x0E},
      {"kDiskFdNumber", kDiskFdNumber, 0x12},
      {"kDiskBufferAddress", kDiskBufferAddress, 0x16},
      {"kDiskDeviceIndex", kDiskDeviceIndex, 0x1A},
      {"kDiskDataDirSlot", kDiskDataDirSlot, 0x1C},
      {"kDiskExecDirSlot", kDiskExecDirSlot, 0x1E},
      {"kDiskName", kDiskName, 0x20},
      {"kDiskNameSize", kDiskNameSize, 174},
      {"kDiskPreviewParams", kDiskPreviewParams, 0x90},
      {"kDiskReplyReady", kDiskReplyReady, 0xCE},
      {"kDiskXferRemaining", kDiskXferRemaining, 0xD0},
      {"kDiskXferFlagA", kDiskXferFlagA, 0xD4},
      {"kDiskXferLengthA", kDiskXferLengthA, 0xD6},
      {"kDiskXferFlagB", kDiskXferFlagB, 0xD8},
      {"kDiskXferLengthB", kDiskXferLengthB, 0xDA},
      {"kDiskBufferBusy", kDiskBufferBusy, 0xDC},
      {"kDiskPreviewCommand", kDiskPreviewCommand, 0xDE},
      {"kDiskPreviewResult", kDiskPreviewResult, 0xE0},
      {"kDiskPreviewState", kDiskPreviewState, 0xE2},
      {"kDiskDiagnostics", kDiskDiagnostics, 0xE4},
      {"kDiskNewRequest", kDiskNewRequest, 0x8000},
  });
}

// kPreviewSpeedStep and kPreviewImageY share 0x32. The state values from kPvPlaying to kPvRewind
// are each a single bit, 1 through 128, so several can be held in one byte without overlap.
TEST(RecordLayout, PreviewMailboxWordsAndValuesKeepTheirNumbers) {
  using namespace kestrune;
  ExpectPinned({
      {"kPreviewExtra", kPreviewExtra, 0x04},
      {"kPreviewOpenFlags", kPreviewOpenFlags, 0x08},
      {"kPreviewTime", kPreviewTime, 0x0A},
      {"kPreviewRate", kPreviewRate, 0x0E},
      {"kPreviewWidth", kPreviewWidth, 0x12},
      {"kPreviewHeight", kPreviewHeight, 0x16},
      {"kPreviewSelect", kPreviewSelect, 0x1A},
      {"kPreviewAreaWord", kPreviewAreaWord, 0x1E},
      {"kPreviewWindowWords", kPreviewWindowWords, 0x20},
      {"kPreviewSecondArea", kPreviewSecondArea, 0x26},
      {"kPreviewViewportWords", kPreviewViewportWords, 0x28},
      {"kPreviewImageX", kPreviewImageX, 0x2E},
      {"kPreviewPlayMode", kPreviewPlayMode, 0x30},
      {"kPreviewSpeedStep", kPreviewSpeedStep, 0x32},
      {"kPreviewImageY", kPreviewImageY, 0x32},
      {"kPreviewSetupLongs", kPreviewSetupLongs, 0x34},
      {"kPreviewImageWidth", kPreviewImageWidth, 0x36},
      {"kPreviewImageHeight", kPreviewImageHeight, 0x3A},
      {"kPreviewOpenFlagsValue", kPreviewOpenFlagsValue, 0x84},
      {"kPreviewPlayNormal", kPreviewPlayNormal, 1},
      {"kPvPlay", kPvPlay, 30},
      {"kPvPause", kPvPause, 31},
      {"kPvPlayOn", kPvPlayOn, 32},
      {"kPvStop", kPvStop, 33},
      {"kPvShowImage", kPvShowImage, 34},
      {"kPvPlayAudio", kPvPlayAudio, 35},
      {"kPvLeavePreview", kPvLeavePreview, 37},
      {"kPvCloseImage", kPvCloseImage, 38},
      {"kPvStopAudio", kPvStopAudio, 39},
      {"kPvFreeze", kPvFreeze, 40},
      {"kPvFileInformation", kPvFileInformation, 41},
      {"kPvNextFrame", kPvNextFrame, 42},
      {"kPvChangeSpeed", kPvChangeSpeed, 43},
      {"kPvCue", kPvCue, 44},
      {"kPvPlaying", kPvPlaying, 1},
      {"kPvStill", kPvStill, 2},
      {"kPvImage", kPvImage, 4},
      {"kPvAudio", kPvAudio, 8},
      {"kPvReady", kPvReady, 16},
      {"kPvPaused", kPvPaused, 32},
      {"kPvForward", kPvForward, 64},
      {"kPvRewind", kPvRewind, 128},
  });
}

// The configuration values are single bits from 0x08 to 0x80 and can be combined in one byte. The
// system modes 0 to 2 are consecutive values, not bits, so two of them cannot be combined.
TEST(RecordLayout, ConfigurationBytesAndSystemModesKeepTheirValues) {
  ExpectPinned({
      {"kConfigNvram8K", kConfigNvram8K, 0x08},
      {"kConfigVariantC", kConfigVariantC, 0x10},
      {"kConfigFmvOff", kConfigFmvOff, 0x20},
      {"kConfigSourceSelected", kConfigSourceSelected, 0x40},
      {"kConfigHostReady", kConfigHostReady, 0x80},
      {"kSystemModePreview", kSystemModePreview, 0},
      {"kSystemModeCdi", kSystemModeCdi, 1},
      {"kSystemModeCdRtos", kSystemModeCdRtos, 2},
  });
}

// Set codes sit in the 700s and get codes in the 800s, and many pairs differ by exactly 100:
// setConfig 709 and getConfig 809, setBoardParams 730 and getBoardParams 830, sendUcmBlock 737 and
// readUcmBlock 837. Not every pair follows this rule: writeHostArea 741 reads back through
// readHostArea 842.
TEST(RecordLayout, ControlAndStatusCodesKeepTheirNumbers) {
  using namespace codes;
  ExpectPinned({
      {"accRun", accRun, 65},
      {"setReadBuffer", setReadBuffer, 700},
      {"resetBoard", resetBoard, 701},
      {"setLastResult", setLastResult, 702},
      {"selectDisc", selectDisc, 705},
      {"setRealDrive", setRealDrive, 708},
      {"setConfig", setConfig, 709},
      {"setPlaySpeed", setPlaySpeed, 710},
      {"resetIfChanged", resetIfChanged, 711},
      {"setDiskBuffers", setDiskBuffers, 712},
      {"clearEjectRequest", clearEjectRequest, 713},
      {"setCdOption0", setCdOption0, 720},
      {"setCdOption1", setCdOption1, 721},
      {"setBoardParams", setBoardParams, 730},
      {"setCdVolume", setCdVolume, 731},
      {"setCdField44", setCdField44, 735},
      {"setDeviceRoot", setDeviceRoot, 736},
      {"sendUcmBlock", sendUcmBlock, 737},
      {"noOperation", noOperation, 738},
      {"setDiagnostics", setDiagnostics, 739},
      {"restartBoard", restartBoard, 740},
      {"writeHostArea", writeHostArea, 741},
      {"setModulesFolder", setModulesFolder, 743},
      {"interruptBoard", interruptBoard, 744},
      {"saveNvram", saveNvram, 745},
      {"noOperation2", noOperation2, 746},
      {"enableHostChannel", enableHostChannel, 780},
      {"sendHostMessage", sendHostMessage, 781},
      {"getCdIoBlock", getCdIoBlock, 805},
      {"getConfig", getConfig, 809},
      {"getBoardParams", getBoardParams, 830},
      {"getDeviceRoot", getDeviceRoot, 836},
      {"readUcmBlock", readUcmBlock, 837},
      {"readHostArea", readHostArea, 842},
      {"readHostRing", readHostRing, 880},
      {"getReadBufferSize", getReadBufferSize, 800},
      {"getLastResult", getLastResult, 802},
      {"getSpeedZero", getSpeedZero, 803},
      {"getMessageQueue", getMessageQueue, 804},
      {"getDiscInfo", getDiscInfo, 808},
      {"getDiskBufferSizes", getDiskBufferSizes, 812},
      {"getEjectRequest", getEjectRequest, 813},
      {"getDriverRecord", getDriverRecord, 820},
      {"getCdVolume", getCdVolume, 831},
      {"getHostAreaSize", getHostAreaSize, 843},
      {"getHostRingSize", getHostRingSize, 881},
      {"getServiceActivity", getServiceActivity, 890},
  });
  // The preview codes form their own table: commands from 750 to 772, and queries from 850 to 856
  // plus 872.
  ExpectPinned({
      {"previewPlayFile", previewPlayFile, 750},
      {"previewPause", previewPause, 751},
      {"previewPlayOn", previewPlayOn, 752},
      {"previewStop", previewStop, 753},
      {"previewClearResult", previewClearResult, 754},
      {"previewLeave", previewLeave, 755},
      {"previewShowImage", previewShowImage, 756},
      {"previewImageWindow", previewImageWindow, 757},
      {"previewImageParams", previewImageParams, 758},
      {"previewCloseImage", previewCloseImage, 759},
      {"previewPlayAudio", previewPlayAudio, 760},
      {"previewSetDisplay", previewSetDisplay, 761},
      {"previewStopAudio", previewStopAudio, 762},
      {"previewFreeze", previewFreeze, 763},
      {"previewFileInformation", previewFileInformation, 764},
      {"previewSetupArea", previewSetupArea, 765},
      {"previewSetupPicture", previewSetupPicture, 766},
      {"previewChangeSpeed", previewChangeSpeed, 767},
      {"previewSlowMode", previewSlowMode, 768},
      {"previewSetupWindow", previewSetupWindow, 769},
      {"previewSetupViewport", previewSetupViewport, 770},
      {"previewNextFrame", previewNextFrame, 771},
      {"previewCue", previewCue, 772},
      {"previewGetCapabilities", previewGetCapabilities, 850},
      {"previewGetResult", previewGetResult, 851},
      {"previewGetState", previewGetState, 852},
      {"previewGetImageInfo", previewGetImageInfo, 853},
      {"previewGetAudioInfo", previewGetAudioInfo, 854},
      {"previewGetPictureAndTime", previewGetPictureAndTime, 855},
      {"previewGetCommandTaken", previewGetCommandTaken, 856},
      {"previewGetFileInfo", previewGetFileInfo, 872},
  });
}

// The OS-9 numbers are all positive, so they fit the unsigned Pinned fields.
TEST(RecordLayout, Os9ErrorNumbersKeepTheirValues) {
  ExpectPinned({
      {"os9NoError", os9NoError, 0},
      {"os9NoPermission", os9NoPermission, 164},
      {"os9TransferFailed", os9TransferFailed, 175},
      {"os9PathTableFull", os9PathTableFull, 200},
      {"os9BadPathNumber", os9BadPathNumber, 201},
      {"os9EndOfFile", os9EndOfFile, 211},
      {"os9BadPosition", os9BadPosition, 213},
      {"os9FileNotAccessible", os9FileNotAccessible, 214},
      {"os9BadPathName", os9BadPathName, 215},
      {"os9PathNotFound", os9PathNotFound, 216},
      {"os9FileExists", os9FileExists, 218},
      {"os9OtherError", os9OtherError, 225},
      {"os9OutOfMemory", os9OutOfMemory, 237},
      {"os9FileBusy", os9FileBusy, 238},
      {"os9BadMove", os9BadMove, 241},
      {"os9WriteProtected", os9WriteProtected, 242},
      {"os9ReadError", os9ReadError, 244},
      {"os9SeekError", os9SeekError, 247},
      {"os9MediaFull", os9MediaFull, 248},
      {"os9WrongType", os9WrongType, 249},
  });
  // The host file results that map to them without this system producing them itself.
  for (const auto& [name, value, documented] : std::initializer_list<std::tuple<const char*, std::int16_t, int>>{
           {"errDirectoryFull", errDirectoryFull, -33},
           {"errNoSuchVolume", errNoSuchVolume, -35},
           {"errVolumeWriteProtected", errVolumeWriteProtected, -44},
           {"errVolumeLocked", errVolumeLocked, -46},
           {"errPermission", errPermission, -54},
           {"errBadMove", errBadMove, -122},
           {"errWrongVolumeType", errWrongVolumeType, -123},
           {"errObjectType", errObjectType, -5025},
       }) {
    // The host results are negative, so they are bound as int16_t and compared with a signed int.
    // In Pinned's unsigned fields they would wrap and compare as large positive numbers.
    EXPECT_EQ(value, documented) << name;
  }
}

}  // namespace
