// The three ways a file step moves bytes: the expanding copy (SZDD files expanded, others copied),
// the plain copy in 1,024-byte blocks, and the append.
//
// A copy writes a new file next to the destination and puts it in the destination's place only
// when it is complete, so a copy that fails half-way (a full disk, a damaged compressed file)
// leaves the file that was there before as it was. An append that fails is cut back to the
// length the file had. A read-only destination (no owner write permission) is never written: the
// copy fails as DOS would fail to create it, whoever runs the program.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "install/Szdd.h"

namespace setup {

enum class CopyMethod { expanding, plain, append };

enum class CopyFailure {
  none,
  cannotCreate,  // the destination cannot be created or truncated
  shortWrite,    // the destination took fewer bytes than it was given
  otherError,    // a read error, damaged compressed data, any other failure
  cannotAppend,  // the destination of an append is missing or cannot be opened
};

struct CopyResult {
  CopyFailure failure = CopyFailure::none;
  std::string detail;
  TrailingData trailing;  // an expanding copy: what the compressed file held beyond its length
};

// Copies source, open for reading at its start, to destination by method.
CopyResult CopyInto(CopyMethod method, std::FILE* source, const std::filesystem::path& destination);

// True when this process can list folder and create files in it, tried with a file of its own
// that is removed again: what the permission bits, ACLs, a read-only mount or privileges allow.
bool CanReadAndWriteIn(const std::filesystem::path& folder);

// True when file exists without its owner's write permission: the DOS read-only attribute.
bool IsReadOnly(const std::filesystem::path& file);

// DOS files carry no permission to run; on this system a program needs one. A file that begins
// like a program (an ELF header, or "#!" for a script) gets execute permission wherever it has
// read permission.
void AllowProgramsToRun(const std::filesystem::path& file);

}  // namespace setup
