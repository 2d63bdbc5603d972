// The host's file services in the form DOS gave them, on paths in DOS form or host paths (mapped
// by DosPaths): the read-only attribute (a file without its owner's write permission) enforced
// here, because tests and CI run as root, where the kernel would let every write through, and
// file handles that are small non-negative numbers, as DOS handles were. Every call reports a
// DosError, the reason DOS would have given; the driver turns it into its own result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class DiscReader;

enum class DosError {
  none,
  fileNotFound,
  pathNotFound,
  accessDenied,
  tooManyOpenFiles,
  invalidHandle,
  fileExists,
  diskFull,
  directoryNotEmpty,
  invalidPosition,
  other,
};

struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970
  bool isDirectory = false;
  bool readOnly = false;
  std::uint64_t inode = 0;
};

struct ListedEntry {
  std::string name;
  bool isDirectory = false;
  bool isLink = false;  // a symbolic link; isDirectory and status describe where it leads
  FileStatus status;    // filled by a detailed listing only
};

enum class ListDetail { names, status };

enum class OpenAccess { read, readWrite };
enum class SeekFrom { start, current, end };

DosError OpenFile(std::string_view path, OpenAccess access, int& handle);
// Creates a new file or empties an existing one, and opens it for reading and writing.
DosError CreateFile(std::string_view path, int& handle);
DosError CloseFile(int handle);
DosError ReadFile(int handle, std::span<std::byte> buffer, std::size_t& count);
DosError WriteFile(int handle, std::span<const std::byte> data, std::size_t& count);
DosError SeekFile(int handle, std::int64_t offset, SeekFrom from, std::int64_t& position);
DosError DeleteFile(std::string_view path);
DosError MakeDirectory(std::string_view path);
DosError RemoveDirectory(std::string_view path);
DosError RenameEntry(std::string_view from, std::string_view to);
// Moves the file `from` over the file `to` in one step, so that `to` is never missing: it holds its
// old content until it holds the new. A read-only or directory `to` is refused (accessDenied).
DosError ReplaceFile(std::string_view from, std::string_view to);
DosError StatPath(std::string_view path, FileStatus& status);
// The entries of a directory in listing order: sorted by name without regard to case, without
// "." and "..", without hidden entries (names beginning with "."), and without names holding a
// backslash, which no DOS-form path can name (the backslash separates its folders). A detailed
// listing also gives each entry's status, taken relative to the open folder.
DosError ListDirectory(std::string_view path, std::vector<ListedEntry>& entries, ListDetail detail = ListDetail::names);

// Whether path (DOS form or host path) lies beneath the folder root, judged as the kernel
// resolves it: the path is first mapped as every call of this layer maps it, and must then begin
// with the root's own mapping; its part below the root is resolved from a descriptor of the root
// with RESOLVE_BENEATH, so that a ".." or a symbolic link that would lead out of the root is
// refused, while links that stay inside it are followed. A part of the path that does not exist
// yet (a name about to be created) is judged by the part before it. An empty root holds nothing.
bool LiesBeneath(std::string_view root, std::string_view path);

// Makes a folder (DOS form or host path) the current folder of the process.
bool ChangeDirectory(std::string_view path);

// Makes the file open as handle a disc image handle: from now on its reads, seeks and size are
// those of the disc as one file of raw sectors, presented by the disc reader chosen for the file
// (a cue sheet's track files as one disc; a raw image as it is). A handle that is one already
// stays as it is (adopted false). Anything but none leaves the handle as it was, with the
// reason, naming the file, in error.
DosError AdoptDiscImage(int handle, bool& adopted, std::string& error);
// The disc reader of a disc image handle; for a plain file handle a raw image reader of its file.
// nullptr with the reason in error.
std::shared_ptr<const DiscReader> DiscReaderOfHandle(int handle, std::string& error);

// Number of files this layer holds open (for leak checks).
std::size_t OpenFileCount();

}  // namespace platform
