// Windows side of safe_files.h, and platform.h's WriteFileAtomically and
// AppendToFile on top of it. A reparse point (symbolic link, junction) at a
// name is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and then refused;
// only a disk file that is neither a directory nor a reparse point is read or
// written.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/read_loop.h"
#include "platform/safe_files.h"

namespace tkdrv::platform {

namespace {

bool WriteAll(HANDLE file, const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

// One ReadFile of at most 256 MB: the bytes read, 0 at the end, -1 on failure.
long long ReadSome(HANDLE file, char* p, std::size_t n) {
  const DWORD chunk = n > 0x10000000u ? 0x10000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(file, p, chunk, &got, nullptr)) return -1;
  return got;
}

bool IsRegular(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

FileResult OpenFailure(DWORD error) {
  // A directory at the name gives ERROR_ACCESS_DENIED, like a file that may
  // not be read: either way it is not read.
  return error == ERROR_FILE_NOT_FOUND ? FileResult::kMissing : FileResult::kFailed;
}

// Nothing or a regular file at the name may be replaced; a directory, a
// reparse point or a device is left alone.
bool ReplaceableName(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    // Nothing there (a missing directory fails later, when the temporary
    // file cannot be created).
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  return (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ==
         0;
}

HANDLE OpenForAppend(const std::string& path) {
  return CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// "<target>.<pid>-<n>-<ticks>.tmp", created only when nothing is at that name.
HANDLE CreateTemporary(const std::string& target, std::string& temp) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER ticks{};
    QueryPerformanceCounter(&ticks);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lu-%u-%lx.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()), counter.fetch_add(1),
                  static_cast<unsigned long>(ticks.LowPart));
    temp = target + suffix;
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

FileResult ReadRegularFile(std::string_view hostPath, void* buffer, std::size_t size,
                           std::size_t& read) {
  read = 0;
  const std::string path = NativePath(hostPath);
  // Readers may share it; writers are denied while it is read.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_PATH_NOT_FOUND) return FileResult::kMissing;
    return OpenFailure(e);
  }
  if (!IsRegular(file)) {
    CloseHandle(file);
    return FileResult::kRefused;
  }
  const FileResult result =
      ReadInto(buffer, size, read, [file](char* p, std::size_t n) { return ReadSome(file, p, n); });
  CloseHandle(file);
  return result;
}

FileResult ReadWholeRegularFile(std::string_view hostPath, std::string& text,
                                std::size_t maxBytes) {
  text.clear();
  const std::string path = NativePath(hostPath);
  // Followed when it is a link (no FILE_FLAG_OPEN_REPARSE_POINT): the user
  // named this file.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_PATH_NOT_FOUND) return FileResult::kMissing;
    return OpenFailure(e);
  }
  LARGE_INTEGER size{};
  if (!IsRegular(file) || !GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > maxBytes) {
    CloseHandle(file);
    return FileResult::kRefused;
  }
  const FileResult result =
      ReadToEnd(text, static_cast<std::size_t>(size.QuadPart), maxBytes,
                [file](char* p, std::size_t n) { return ReadSome(file, p, n); });
  CloseHandle(file);
  return result;
}

FileResult ReplaceRegularFile(std::string_view hostPath, const void* data, std::size_t size) {
  const std::string target = NativePath(hostPath);
  if (!ReplaceableName(target)) return FileResult::kRefused;
  std::string temp;
  HANDLE file = CreateTemporary(target, temp);
  if (file == INVALID_HANDLE_VALUE) return FileResult::kFailed;
  bool ok = IsRegular(file) && WriteAll(file, data, size) && FlushFileBuffers(file);
  if (!CloseHandle(file)) ok = false;
  if (ok && !MoveFileExA(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ok = false;
  if (!ok) DeleteFileA(temp.c_str());
  return ok ? FileResult::kDone : FileResult::kFailed;
}

FileResult AppendToRegularFile(std::string_view hostPath, std::string_view text,
                               uint64_t rotateAtBytes) {
  const std::string path = NativePath(hostPath);
  for (int round = 0; round < 2; ++round) {
    HANDLE file = OpenForAppend(path);
    if (file == INVALID_HANDLE_VALUE) return FileResult::kFailed;
    if (!IsRegular(file)) {
      CloseHandle(file);
      return FileResult::kRefused;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) size.QuadPart = 0;
    const auto bytes = static_cast<uint64_t>(size.QuadPart);
    if (round == 0 && rotateAtBytes > 0 && bytes > 0 && bytes + text.size() > rotateAtBytes) {
      CloseHandle(file);
      const std::string older = path + std::string(kRotatedSuffix);
      if (!MoveFileExA(path.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING))
        return FileResult::kFailed;
      continue;  // a new file
    }
    const bool ok = WriteAll(file, text.data(), text.size());
    return CloseHandle(file) && ok ? FileResult::kDone : FileResult::kFailed;
  }
  return FileResult::kFailed;
}

bool WriteFileAtomically(std::string_view hostPath, const void* data, std::size_t size) {
  return ReplaceRegularFile(hostPath, data, size) == FileResult::kDone;
}

bool AppendToFile(std::string_view hostPath, std::string_view text) {
  return AppendToRegularFile(hostPath, text) == FileResult::kDone;
}

}  // namespace tkdrv::platform
