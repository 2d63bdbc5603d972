// Kestrune: the driver library of the CD-i playback board.
//
// This header is the library's binary interface and its one shared record: the parameter block and
// device control entry the host passes on every call, the driver record (DriverParams) with its
// service blocks, the diagnostic message queue the host reads in place, the result codes, and the
// exported entry points. Offsets of the host-owned blocks are fixed and checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/CdFormat.h"
#include "platform/FarPtr.h"
#include "platform/WindowBus.h"

// The driver's name for the host's 16:16 far pointer, used throughout its records.
using FarPtr = platform::FarPtr;

// ---------------------------------------------------------------------------------------------
// Result codes: signed 16-bit, 0 = success.

inline constexpr std::int16_t errNone = 0;
inline constexpr std::int16_t errGeneral = 32767;

inline constexpr std::int16_t errControl = -17;
inline constexpr std::int16_t errStatus = -18;
inline constexpr std::int16_t errRead = -19;
inline constexpr std::int16_t errWrite = -20;
inline constexpr std::int16_t errOpen = -23;
inline constexpr std::int16_t errClose = -24;
inline constexpr std::int16_t errDriverStillOpen = -25;
inline constexpr std::int16_t errAborted = -27;
inline constexpr std::int16_t errNotOpened = -28;
inline constexpr std::int16_t errDiskFull = -34;
inline constexpr std::int16_t errIO = -36;
inline constexpr std::int16_t errBadName = -37;
inline constexpr std::int16_t errFileNotOpen = -38;
inline constexpr std::int16_t errEndOfFile = -39;
inline constexpr std::int16_t errBeforeStart = -40;
inline constexpr std::int16_t errTooManyFiles = -42;
inline constexpr std::int16_t errFileNotFound = -43;
inline constexpr std::int16_t errFileLocked = -45;
inline constexpr std::int16_t errFileBusy = -47;
inline constexpr std::int16_t errDuplicateName = -48;
inline constexpr std::int16_t errOpenForWrite = -49;
inline constexpr std::int16_t errBadParam = -50;
inline constexpr std::int16_t errBadRefNum = -51;
inline constexpr std::int16_t errGetPosition = -52;
inline constexpr std::int16_t errWritePermission = -61;
inline constexpr std::int16_t errDriveNotReady = -65;
inline constexpr std::int16_t errNoMemory = -108;
inline constexpr std::int16_t errDirNotFound = -120;
inline constexpr std::int16_t errSlotTableInit = -292;
inline constexpr std::int16_t errEmptySlot = -300;
inline constexpr std::int16_t errSlotPRAMRecord = -314;
inline constexpr std::int16_t errNoFileThread = -1300;
inline constexpr std::int16_t errFileIdExists = -1301;
inline constexpr std::int16_t errIsDirectory = -1302;
inline constexpr std::int16_t errAccessDenied = -5000;

inline constexpr std::int16_t errNullStorage = -25011;
inline constexpr std::int16_t errNoReadBuffer = -25012;
inline constexpr std::int16_t errInterruptOverrun = -25013;
inline constexpr std::int16_t errNoTransferAck = -25015;
inline constexpr std::int16_t errBootstrapTooBig = -25016;
inline constexpr std::int16_t errByteCountMismatch = -25017;
inline constexpr std::int16_t errCrcMismatch = -25018;
inline constexpr std::int16_t errSramArbitration = -25020;
inline constexpr std::int16_t errBoardNotRunning = -25021;
inline constexpr std::int16_t errDriveFunctionNotSupported = -25023;
inline constexpr std::int16_t errBadTranslationFile = -25024;

inline constexpr std::int16_t errVsBadPath = -25120;
inline constexpr std::int16_t errVsOpenFile = -25121;
inline constexpr std::int16_t errVsSeekFile = -25122;
inline constexpr std::int16_t errVsReadFile = -25123;
inline constexpr std::int16_t errVsBadIff = -25124;
inline constexpr std::int16_t errVsChunkNotFound = -25125;
inline constexpr std::int16_t errVsChunkSize = -25126;

inline constexpr std::int16_t errPvPlay = -25127;
inline constexpr std::int16_t errPvNotSupported = -25128;
inline constexpr std::int16_t errPvMpegStart = -25129;
inline constexpr std::int16_t errPvBadFormat = -25130;
inline constexpr std::int16_t errPvPlayEndedEof = -25131;
inline constexpr std::int16_t errPvPlaneType = -25132;
inline constexpr std::int16_t errPvUnexpectedCommand = -25133;
inline constexpr std::int16_t errPvSoundmapCreate = -25134;
inline constexpr std::int16_t errPvSoundmapInfo = -25135;
inline constexpr std::int16_t errPvSoundmapPlay = -25136;
inline constexpr std::int16_t errPvPlaybackEndedEof = -25137;
inline constexpr std::int16_t errPvNoMemory = -25138;
inline constexpr std::int16_t errPvAbort = -25139;
inline constexpr std::int16_t errPvPause = -25140;
inline constexpr std::int16_t errPvContinue = -25141;
inline constexpr std::int16_t errPvMpegFreeze = -25142;
inline constexpr std::int16_t errPvAudioControl = -25143;
inline constexpr std::int16_t errPvSelectStream = -25144;
inline constexpr std::int16_t errPvMpegAbort = -25145;
inline constexpr std::int16_t errPvNoMoreAudio = -25146;
inline constexpr std::int16_t errPvAudioUnderflow = -25147;
inline constexpr std::int16_t errPvNoMoreVideo = -25148;
inline constexpr std::int16_t errPvVideoUnderflow = -25149;
inline constexpr std::int16_t errPvAudioPcl = -25150;
inline constexpr std::int16_t errPvVideoPcl = -25151;
inline constexpr std::int16_t errPvMpegData = -25152;
inline constexpr std::int16_t errPvPcb = -25153;
inline constexpr std::int16_t errPvMpegPause = -25154;
inline constexpr std::int16_t errPvMpegContinue = -25155;
inline constexpr std::int16_t errPvNext = -25156;
inline constexpr std::int16_t errPvChangeSpeed = -25157;
inline constexpr std::int16_t errPvWindowSetup = -25158;
inline constexpr std::int16_t errBadEpFile = -25159;

// Host file results the disk service maps to OS-9 errors without producing them itself.
inline constexpr std::int16_t errDirectoryFull = -33;
inline constexpr std::int16_t errNoSuchVolume = -35;
inline constexpr std::int16_t errVolumeWriteProtected = -44;
inline constexpr std::int16_t errVolumeLocked = -46;
inline constexpr std::int16_t errPermission = -54;
inline constexpr std::int16_t errBadMove = -122;
inline constexpr std::int16_t errWrongVolumeType = -123;
inline constexpr std::int16_t errObjectType = -5025;

// ---------------------------------------------------------------------------------------------
// OS-9 error numbers: what the disk service answers the board in a request's result word.

inline constexpr std::uint16_t os9NoError = 0;
inline constexpr std::uint16_t os9NoPermission = 164;
inline constexpr std::uint16_t os9TransferFailed = 175;
inline constexpr std::uint16_t os9PathTableFull = 200;
inline constexpr std::uint16_t os9BadPathNumber = 201;
inline constexpr std::uint16_t os9EndOfFile = 211;
inline constexpr std::uint16_t os9BadPosition = 213;
inline constexpr std::uint16_t os9FileNotAccessible = 214;
inline constexpr std::uint16_t os9BadPathName = 215;
inline constexpr std::uint16_t os9PathNotFound = 216;
inline constexpr std::uint16_t os9FileExists = 218;
inline constexpr std::uint16_t os9OtherError = 225;  // bad parameters, and any result not mapped
inline constexpr std::uint16_t os9OutOfMemory = 237;
inline constexpr std::uint16_t os9FileBusy = 238;
inline constexpr std::uint16_t os9BadMove = 241;
inline constexpr std::uint16_t os9WriteProtected = 242;
inline constexpr std::uint16_t os9ReadError = 244;
inline constexpr std::uint16_t os9SeekError = 247;
inline constexpr std::uint16_t os9MediaFull = 248;
inline constexpr std::uint16_t os9WrongType = 249;

// ---------------------------------------------------------------------------------------------
// Host-owned blocks. Packed to 2 bytes as they were built: 32-bit fields sit at even offsets.

#pragma pack(push, 2)

// The control/status view of the parameter block. csParam holds five 32-bit values, each stored
// as two 16-bit words, high word first, each word in host order.
struct ParamBlock {
  std::uint8_t qHeader[16];   // queue link, type, trap, command address, completion: not used
  std::int16_t ioResult;      // 16
  FarPtr ioNamePtr;           // 18
  std::int16_t ioVRefNum;     // 22
  std::int16_t ioCRefNum;     // 24
  std::uint16_t csCode;       // 26
  std::uint16_t csParam[10];  // 28
  std::uint16_t csReserved;   // 48
};

// The read/write view: the block used to read a CD source and the host layer's read and write
// calls (80 bytes, as control 805 copies it).
struct IOParamBlock {
  std::uint8_t qHeader[12];  // queue link, type, trap, command address
  FarPtr ioCompletion;       // 12
  std::int16_t ioResult;     // 16
  FarPtr ioNamePtr;          // 18
  std::int16_t ioVRefNum;    // 22
  std::int16_t ioRefNum;     // 24
  std::uint8_t ioVersNum;    // 26
  std::uint8_t ioPermssn;    // 27
  std::uint32_t ioMisc;      // 28
  FarPtr ioBuffer;           // 32
  std::int32_t ioReqCount;   // 36
  std::int32_t ioActCount;   // 40
  std::int16_t ioPosMode;    // 44
  std::int32_t ioPosOffset;  // 46
  std::uint8_t ioReserved[30];
};

struct DeviceControlEntry {
  FarPtr dCtlDriver;          // 0
  std::uint16_t dCtlFlags;    // 4
  std::uint8_t dCtlQHdr[10];  // 6
  std::int32_t dCtlPosition;  // 16
  std::uint32_t dCtlStorage;  // 20
  std::int16_t dCtlRefNum;    // 24
  std::int32_t dCtlCurTicks;  // 26
  FarPtr dCtlWindow;          // 30
  std::int16_t dCtlDelay;     // 34
  std::int16_t dCtlEMask;     // 36
  std::int16_t dCtlMenu;      // 38
  std::uint8_t dCtlSlot;      // 40
  std::uint8_t dCtlSlotId;    // 41
  FarPtr dCtlDevBase;         // 42
  FarPtr dCtlOwner;           // 46
  std::uint8_t dCtlExtDev;    // 50
  std::uint8_t dCtlFill;      // 51
};

#pragma pack(pop)

static_assert(offsetof(ParamBlock, ioResult) == 16);
static_assert(offsetof(ParamBlock, csCode) == 26);
static_assert(offsetof(ParamBlock, csParam) == 28);
static_assert(sizeof(ParamBlock) == 50);
static_assert(offsetof(IOParamBlock, ioResult) == 16);
static_assert(offsetof(IOParamBlock, ioRefNum) == 24);
static_assert(offsetof(IOParamBlock, ioBuffer) == 32);
static_assert(offsetof(IOParamBlock, ioReqCount) == 36);
static_assert(offsetof(IOParamBlock, ioActCount) == 40);
static_assert(offsetof(IOParamBlock, ioPosMode) == 44);
static_assert(offsetof(IOParamBlock, ioPosOffset) == 46);
static_assert(sizeof(IOParamBlock) == 80);
static_assert(offsetof(DeviceControlEntry, dCtlFlags) == 4);
static_assert(offsetof(DeviceControlEntry, dCtlStorage) == 20);
static_assert(offsetof(DeviceControlEntry, dCtlCurTicks) == 26);
static_assert(offsetof(DeviceControlEntry, dCtlDelay) == 34);
static_assert(offsetof(DeviceControlEntry, dCtlSlot) == 40);
static_assert(offsetof(DeviceControlEntry, dCtlDevBase) == 42);

// ---------------------------------------------------------------------------------------------
// The diagnostic message queue, read by the host in place through the far pointer of status 804.

inline constexpr int kMessageSlots = 32;
inline constexpr int kMessageLength = 80;
inline constexpr std::uint32_t kTagCDFM = 0x4344464D;  // 'CDFM'
inline constexpr std::uint32_t kTagRBFM = 0x5242464D;  // 'RBFM'

struct MsgQueue {
  char texts[kMessageSlots][kMessageLength];
  std::uint32_t tags[kMessageSlots];
  std::int16_t writeIndex;
  std::int16_t readIndex;
  std::int16_t count;
};

// ---------------------------------------------------------------------------------------------
// The driver record and its service blocks. Numbers here are in host order.

// Common header of every service block.
struct ServiceHeader {
  FarPtr boardBase;
  FarPtr msgQueue;
  std::int16_t requestPending;
  FarPtr requestArea;
};

// Name translation state for device 0 (518 bytes).
#pragma pack(push, 2)
struct TranslatorState {
  FarPtr table;
  std::int16_t entryCount;
  std::int16_t firstEntry[256];
};
#pragma pack(pop)

inline constexpr std::uint32_t kDiskWorkBufferSize = 58848;
inline constexpr std::uint32_t kDiskTransferBufferSize = 32768;
inline constexpr std::uint32_t kTranslatorBufferSize = 32768;
inline constexpr int kDeviceRoots = 6;
inline constexpr int kPathRecords = 64;
inline constexpr int kProcessRecords = 16;

struct DiskService {
  ServiceHeader header;
  FarPtr workBuffer;
  std::uint32_t workBufferSize;
  FarPtr translatorBuffer;
  std::uint32_t translatorBufferSize;
  TranslatorState translator;
  char deviceRoots[kDeviceRoots][256];
  FarPtr processTable;
  FarPtr pathTable;
  std::uint8_t pendingMoveName[256];
  std::uint8_t moveTargetDir[256];
  std::int16_t pendingMoveDevice;  // the device of pendingMoveName
};

inline constexpr std::uint32_t kSectorSize = platform::kRawSectorBytes;
inline constexpr std::uint32_t kReadBufferSectors = 24;
inline constexpr std::uint32_t kReadBufferSize = kReadBufferSectors * kSectorSize;  // 56448
inline constexpr std::int16_t kNoSource = -1;
inline constexpr std::int16_t kMscdexDriveRef = -5682;
inline constexpr std::int16_t kAspiDriveRef = -5678;
// A drive's table of contents in the SCSI layout: header and up to 99 tracks and the lead-out.
inline constexpr std::size_t kDriveTocSize = 804;

struct CdService {
  ServiceHeader header;
  FarPtr readBuffer;
  std::uint32_t readBufferSize;
  IOParamBlock readPB;  // readPB.ioRefNum is the drive reference
  std::int32_t gapBlocks;
  std::int32_t lastOKLBN;
  std::int16_t discType;
  std::uint8_t realDrive;
  std::uint8_t scrambled;
  std::uint8_t reading;
  std::uint8_t playing;
  std::uint8_t audioPlaying;
  std::uint8_t countGiven;
  std::uint8_t tocPending;
  std::uint8_t ejectRequested;
  std::uint8_t eofReached;
  std::uint8_t selectorsAllOne;
  std::uint8_t speedZero;
  std::uint8_t sendPending;
  std::uint8_t mpegStartPending;  // the next refill is the first of an MPEG command
  std::int32_t currentLBN;
  std::int32_t bufferLBN;
  std::int32_t bufferBytes;
  std::int32_t sendLeft;
  std::int32_t sendDone;
  FarPtr sendPointer;
  std::uint32_t lastSendTick;
  std::int32_t idleCount;
  std::int32_t sectorsSincePlay;
  std::int32_t packOffset;
  std::int32_t packsLeft;
  std::int32_t rtfSectorNumber;
  std::int32_t packBytes;
  std::int32_t carryBytes;
  std::int32_t readRetries;
};

struct LinkBlock {
  FarPtr boardBase;
  FarPtr msgQueue;
  FarPtr area;
  std::uint16_t ringReadIndex;  // host channel only: 0..29
};

struct DriverParams {
  std::uint32_t recordTag;
  std::uint16_t slotNumber;
  FarPtr boardBase;
  std::uint8_t configRecord[8];
  std::uint8_t configBytes[4];
  std::int32_t boardParams[8];  // values 0 and 1 go to the board at start
  std::uint8_t installedConfig[4];
  std::int32_t installedParams[8];
  MsgQueue msgQueue;
  std::uint8_t showMessages;
  std::uint32_t hostAreaSize;
  std::uint16_t previewCaps;
  std::uint16_t boardIdentity;
  std::uint16_t boardFlags;
  std::int16_t lastResult;
  std::uint32_t serviceActivity;  // grows with every request taken and every pass of an active CD service
  DiskService diskService;
  CdService cdService;
  LinkBlock ucmLink;
  LinkBlock hostChannel;
};

static_assert(sizeof(TranslatorState) == 518);
static_assert(sizeof(DriverParams) <= platform::kMaxSegmentSize);

// configBytes[0] option bits.
inline constexpr std::uint8_t kConfigFmvOff = 0x20;
inline constexpr std::uint8_t kConfigVariantC = 0x10;
inline constexpr std::uint8_t kConfigNvram8K = 0x08;
inline constexpr std::uint8_t kConfigSourceSelected = 0x40;  // set by the host while a CD source is selected
inline constexpr std::uint8_t kConfigHostReady = 0x80;       // set by the host once it has lent its buffers

// configBytes[2]: the system mode the board starts in.
inline constexpr std::uint8_t kSystemModePreview = 0;
inline constexpr std::uint8_t kSystemModeCdi = 1;
inline constexpr std::uint8_t kSystemModeCdRtos = 2;

// ---------------------------------------------------------------------------------------------
// Control codes (_DRVRCONTROL) and status codes (_DRVRSTATUS), the value of csCode.

namespace codes {

// Control codes.
inline constexpr std::uint16_t accRun = 65;
inline constexpr std::uint16_t setReadBuffer = 700;
inline constexpr std::uint16_t resetBoard = 701;
inline constexpr std::uint16_t setLastResult = 702;
inline constexpr std::uint16_t selectDisc = 705;
inline constexpr std::uint16_t setRealDrive = 708;
inline constexpr std::uint16_t setConfig = 709;
inline constexpr std::uint16_t setPlaySpeed = 710;
inline constexpr std::uint16_t resetIfChanged = 711;
inline constexpr std::uint16_t setDiskBuffers = 712;
inline constexpr std::uint16_t clearEjectRequest = 713;
inline constexpr std::uint16_t setCdOption0 = 720;
inline constexpr std::uint16_t setCdOption1 = 721;
inline constexpr std::uint16_t setBoardParams = 730;
inline constexpr std::uint16_t setCdVolume = 731;
inline constexpr std::uint16_t setCdField44 = 735;
inline constexpr std::uint16_t setDeviceRoot = 736;
inline constexpr std::uint16_t sendUcmBlock = 737;
inline constexpr std::uint16_t noOperation = 738;
inline constexpr std::uint16_t setDiagnostics = 739;
inline constexpr std::uint16_t restartBoard = 740;
inline constexpr std::uint16_t writeHostArea = 741;
inline constexpr std::uint16_t setModulesFolder = 743;
inline constexpr std::uint16_t interruptBoard = 744;
inline constexpr std::uint16_t saveNvram = 745;
inline constexpr std::uint16_t noOperation2 = 746;
inline constexpr std::uint16_t enableHostChannel = 780;
inline constexpr std::uint16_t sendHostMessage = 781;
inline constexpr std::uint16_t getCdIoBlock = 805;
inline constexpr std::uint16_t getConfig = 809;
inline constexpr std::uint16_t getBoardParams = 830;
inline constexpr std::uint16_t getDeviceRoot = 836;
inline constexpr std::uint16_t readUcmBlock = 837;
inline constexpr std::uint16_t readHostArea = 842;
inline constexpr std::uint16_t readHostRing = 880;

// Preview mailbox control codes: each checks the preview program's state, writes its parameters
// and, for most, a command for the board's preview program. What a command makes that program do
// is the board's business; the names say how the player uses them.
inline constexpr std::uint16_t previewPlayFile = 750;
inline constexpr std::uint16_t previewPause = 751;
inline constexpr std::uint16_t previewPlayOn = 752;
inline constexpr std::uint16_t previewStop = 753;
inline constexpr std::uint16_t previewClearResult = 754;
inline constexpr std::uint16_t previewLeave = 755;
inline constexpr std::uint16_t previewShowImage = 756;
inline constexpr std::uint16_t previewImageWindow = 757;
inline constexpr std::uint16_t previewImageParams = 758;
inline constexpr std::uint16_t previewCloseImage = 759;
inline constexpr std::uint16_t previewPlayAudio = 760;
inline constexpr std::uint16_t previewSetDisplay = 761;
inline constexpr std::uint16_t previewStopAudio = 762;
inline constexpr std::uint16_t previewFreeze = 763;
inline constexpr std::uint16_t previewFileInformation = 764;
inline constexpr std::uint16_t previewSetupArea = 765;
inline constexpr std::uint16_t previewSetupPicture = 766;
inline constexpr std::uint16_t previewChangeSpeed = 767;
inline constexpr std::uint16_t previewSlowMode = 768;
inline constexpr std::uint16_t previewSetupWindow = 769;
inline constexpr std::uint16_t previewSetupViewport = 770;
inline constexpr std::uint16_t previewNextFrame = 771;
inline constexpr std::uint16_t previewCue = 772;

// Status codes.
inline constexpr std::uint16_t getReadBufferSize = 800;
inline constexpr std::uint16_t getLastResult = 802;
inline constexpr std::uint16_t getSpeedZero = 803;
inline constexpr std::uint16_t getMessageQueue = 804;
inline constexpr std::uint16_t getDiscInfo = 808;
inline constexpr std::uint16_t getDiskBufferSizes = 812;
inline constexpr std::uint16_t getEjectRequest = 813;
inline constexpr std::uint16_t getDriverRecord = 820;
inline constexpr std::uint16_t getCdVolume = 831;
inline constexpr std::uint16_t getHostAreaSize = 843;
inline constexpr std::uint16_t getHostRingSize = 881;
inline constexpr std::uint16_t getServiceActivity = 890;

// Preview mailbox status codes.
inline constexpr std::uint16_t previewGetCapabilities = 850;
inline constexpr std::uint16_t previewGetResult = 851;
inline constexpr std::uint16_t previewGetState = 852;
inline constexpr std::uint16_t previewGetImageInfo = 853;
inline constexpr std::uint16_t previewGetAudioInfo = 854;
inline constexpr std::uint16_t previewGetPictureAndTime = 855;
inline constexpr std::uint16_t previewGetCommandTaken = 856;
inline constexpr std::uint16_t previewGetFileInfo = 872;

}  // namespace codes

// ---------------------------------------------------------------------------------------------
// Library globals: one instance per process that loads the library.

extern std::int16_t gIsOpen;
extern FarPtr gParams;
extern FarPtr gISABoardOffset;
extern std::uint8_t gConfRegValue;
extern std::uint8_t gOndrOS9ModulesFolder[64];
extern std::uint8_t gPlayCDDAVars[21];

// ---------------------------------------------------------------------------------------------
// Entry points, exported by name and through the ordinal table. The library is built with hidden
// visibility: this block, and nothing else, is what it exports (see also driver/exports.map).

extern "C" {
#pragma GCC visibility push(default)

std::int16_t _DRVROPEN(ParamBlock* pb, DeviceControlEntry* dce);
std::int16_t _DRVRPRIME(ParamBlock* pb);
std::int16_t _DRVRCONTROL(ParamBlock* pb, DeviceControlEntry* dce);
std::int16_t _DRVRSTATUS(ParamBlock* pb, DeviceControlEntry* dce);
std::int16_t _DRVRCLOSE(ParamBlock* pb, DeviceControlEntry* dce);
std::int16_t _DRVRINITOS9FOLDER(ParamBlock* pb);
std::int16_t _DRVRINITBASEADDRESS(ParamBlock* pb);

// The PC drive interface. A drive reference is kMscdexDriveRef (the MSCDEX back end) or
// kAspiDriveRef (the ASPI back end); far pointers name the caller's memory. Sector positions and
// counts are in the back end's blocks; audio addresses are logical block addresses.
std::int16_t _PCDRIVESETBUFFEREDREAD(std::int16_t reference);
std::int16_t _PCDRIVEOPEN(FarPtr driverName, FarPtr reference);
std::int16_t _PCDRIVECLOSE(std::int16_t reference);
std::int16_t _PCDRIVEGETLISTOFDISCS(std::int16_t reference);
std::int16_t _PCDRIVESELECTDISC(std::int16_t reference);
std::int16_t _PCDRIVETESTUNITREADY(std::int16_t reference);
std::int16_t _PCDRIVEEJECT(std::int16_t reference);
std::int16_t _PCDRIVEPREVENTREMOVAL(std::int16_t reference);
std::int16_t _PCDRIVEALLOWREMOVAL(std::int16_t reference);
std::int16_t _PCDRIVEREADTOC(std::int16_t reference, FarPtr toc);  // kDriveTocSize bytes
std::int16_t _PCDRIVEREAD(std::int16_t reference, std::int32_t count, FarPtr buffer);
std::int16_t _PCDRIVESETPOS(std::int16_t reference, std::int32_t position);
std::int16_t _PCDRIVEGETPOS(std::int16_t reference, FarPtr position);
std::int16_t _PCDRIVESETBLOCKSIZE(std::int16_t reference, std::int32_t size);
std::int16_t _PCDRIVEGETBLOCKSIZE(std::int16_t reference, FarPtr size);
std::int16_t _PCDRIVEFORMATERROR(std::int16_t reference);
std::int16_t _PCDRIVEPLAYCDDA(std::int16_t reference, std::int32_t start, std::int32_t end);
std::int16_t _PCDRIVEPAUSERESUMECDDA(std::int16_t reference, std::int16_t pause);
std::int16_t _PCDRIVESTOPCDDA(std::int16_t reference);
std::int16_t _PCDRIVECONTROLCDDA(std::int16_t reference, std::uint8_t left, std::uint8_t right);
std::int16_t _PCDRIVESTATUSCDDA(std::int16_t reference, FarPtr minute, FarPtr second, FarPtr frame, FarPtr ended,
                                FarPtr playing, FarPtr error);

// One row of the ordinal table: the host imports each entry point by its ordinal.
struct KestruneExport {
  std::uint16_t ordinal;
  const char* name;
  void (*entry)();
};

// The ordinal table; count receives its number of rows.
const KestruneExport* KestruneExports(std::size_t* count);

#pragma GCC visibility pop
}  // extern "C"

inline constexpr const char* kExportTableSymbol = "KestruneExports";
