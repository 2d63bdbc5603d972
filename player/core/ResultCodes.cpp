// Result-code texts: an exact match of the signed 16-bit code, no ranges, no fall-back by group.
#include "player/core/ResultCodes.h"

namespace brivanel {

// Returns a text for each listed code. The result is never null: an unlisted code gives the empty
// string.
const char* ResultCodeText(std::int32_t code) {
  // Only the low 16 bits count, read as signed. Both -17 and 65519 (0xFFEF) give "(control
  // error)", and 32767 stays positive.
  switch (static_cast<std::int16_t>(static_cast<std::uint16_t>(code))) {
    // Zero is the only code whose text reports success.
    case 0: return "(ok)";
    case 32767: return "(general system error)";
    case -17: return "(control error)";
    case -18: return "(status error)";
    case -19: return "(read error)";
    case -20: return "(write error)";
    case -23: return "(open error)";
    case -24: return "(close error)";
    case -25: return "(tried to remove an open driver)";
    case -27: return "(I/O call aborted by KillIO)";
    case -28: return "(couldn't rd/wr/ct/st: driver not opened)";
    case -36: return "(I/O error (bummers))";
    case -37: return "(bad names!)";
    case -38: return "(file not open)";
    case -39: return "(end of file or bad file format)";
    case -40: return "(tried to position to before start of file)";
    case -42: return "(too many files open)";
    case -43: return "(file not found)";
    case -48: return "(duplicate filename (rename))";
    case -49: return "(file already open with with write perm)";
    case -50: return "(error in user parameter list)";
    case -51: return "(refnum error)";
    case -61: return "(write permissions error)";
    case -108: return "(not enough room in heap zone)";
    case -120: return "(directory not found)";
    case -292: return "(Slot Rrsc Table could not be initialized)";
    case -300: return "(no card in slot or permission denied)";
    case -314: return "(error occured during _sGetPRAMRec)";
    case -1300: return "(no file thread exists)";
    case -1301: return "(file id already exists)";
    case -1302: return "(directory specified)";
    // -25011 to -25024 are the driver's own failures (storage, transfers to the board, CRC and the
    // board's CPU). Numbers missing from this run, such as -25014 or -25019, fall through to the
    // empty string.
    case -25011: return "('dCtlStorage' null)";
    case -25012: return "(read task buffer not allocated)";
    case -25013: return "(the board sent a new IT although previous one not serviced)";
    case -25015: return "(the board did not acknowledge a transfer)";
    case -25016: return "(bootstrap code too big)";
    case -25017: return "(mismatch in number of bytes transferred)";
    case -25018: return "(mismatch in crc)";
    case -25020: return "(SRAM arbitration error)";
    case -25021: return "(the board CPU does not seem to be running)";
    case -25024: return "(bad translation file)";
    // -25120 to -25126 are shared by the preview program and vs, and concern file paths, reads and
    // IFF chunks.
    case -25120: return "(preview/vs: bad path number)";
    case -25121: return "(preview/vs: open file error)";
    case -25122: return "(preview/vs: seek file error)";
    case -25123: return "(preview/vs: read file error)";
    case -25124: return "(preview/vs: bad IFF file)";
    case -25125: return "(preview/vs: IFF chunk not found)";
    case -25126: return "(preview/vs: size of chunk unexpected)";
    // -25127 to -25158 come from the preview program alone. -25131 and -25137 both report playback
    // ending at end of file, with slightly different wording.
    case -25127: return "(preview: ss_play error)";
    case -25128: return "(preview: command not supported error)";
    case -25129: return "(preview: cannot start MPEG playback)";
    case -25130: return "(preview: non supported file format)";
    case -25131: return "(preview: play back ended because EOF)";
    case -25132: return "(preview: unsupported type for plane)";
    case -25133: return "(preview: unexpected command)";
    case -25134: return "(preview: cannot create soundmap)";
    case -25135: return "(preview: cannot get info about sm)";
    case -25136: return "(preview: cannot play soudmap)";
    case -25137: return "(preview: playback ended because EOF)";
    case -25138: return "(preview: cannot allocate memory)";
    case -25139: return "(preview: ss_abort error)";
    case -25140: return "(preview: ss_pause error)";
    case -25141: return "(preview: ss_cont error)";
    case -25142: return "(preview: cannot freeze MPEG play back)";
    case -25143: return "(preview: ma_cntrl failed)";
    case -25144: return "(preview: mv_selstrm failed)";
    case -25145: return "(preview: cannot abort MPEG play back)";
    case -25146: return "(preview: no more audio)";
    case -25147: return "(preview: audio underflow)";
    case -25148: return "(preview: no more video)";
    case -25149: return "(preview: video underflow)";
    case -25150: return "(preview: audio PCL error)";
    case -25151: return "(preview: video PCL error)";
    case -25152: return "(preview: data error: MPEG driver cannot play)";
    case -25153: return "(preview: PCB error: ss_play failed or bad sectors)";
    case -25154: return "(preview: cannot pause MPEG play back)";
    case -25155: return "(preview: cannot continue MPEG play back)";
    case -25156: return "(preview: mv_next failed)";
    case -25157: return "(preview: mv_chspeed failed)";
    case -25158: return "(preview: mv_imgsize/mv_org/mv_pos/mv_window/mv_info/mx_trigger/mv_show failed)";
    // The only listed code past the preview run.
    case -25159: return "(bad EP file content)";
    // The empty text lets a caller append the result of this function to a message without
    // checking for an unknown code.
    default: return "";
  }
}

}  // namespace brivanel
