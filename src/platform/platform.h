// The library's only door to the operating system. posix.cpp and win32.cpp implement it; the
// build picks one by the target system, and nothing above this header includes an OS header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessivo::platform {

// An OS object: a file descriptor on POSIX, a HANDLE on Windows. Default-constructed, it holds
// nothing, which keeps descriptor 0 usable as a real value.
struct Handle {
    std::intptr_t native = 0;
    bool isSet = false;
};

// The identity of a started child: a pid on POSIX, a process HANDLE on Windows, kept until the
// child is released. Once the child has been seen to exit, `hasExited` is set and the outcome is
// kept here; a POSIX child is reaped at that moment and its pid is never used again.
struct Process {
    std::intptr_t native = 0;
    bool isSet = false;
    bool hasExited = false;
    // False also when the child ended by a signal, or was reaped by someone else, so that its
    // exit code could not be read.
    bool exitedWithZero = false;
};

struct Pipe {
    Handle readEnd;
    Handle writeEnd;
};

// Creates an anonymous pipe of about 1 MiB whose ends no child inherits by accident: the read end
// is handed to exactly one child by SpawnProcess, the write end to none.
bool CreateInputPipe(Pipe& pipe);

// Closes the handle if it holds one and clears it in every case. Reports whether the close
// succeeded; an empty handle reports false.
bool CloseHandle(Handle& handle);

struct SpawnRequest {
    // The command line as Windows takes it, and the same line split into arguments by the Windows
    // rules; each platform starts the child from the form it takes natively.
    std::string_view commandLine;
    std::span<const std::string> arguments;
    // The child's standard input and standard error, each null for the null device. Standard
    // output is always the null device.
    const Handle* standardInput = nullptr;
    const Handle* standardError = nullptr;
};

// Starts the child without a window and without waiting. On success `child` holds it.
bool SpawnProcess(const SpawnRequest& request, Process& child);

// Waits up to `timeoutMs` milliseconds (negative: without a limit, 0: only looks) for the child
// to exit, and records how it ended. True when it has exited, now or before; false while it
// runs, and for a child that was never started.
bool WaitForProcessExit(Process& child, std::int32_t timeoutMs);

// Gives up the library's claim on a child, which may still run, and clears `child`. A child that
// has not been seen to exit is reaped as soon as it has, at the latest by a call of
// CollectReleasedProcesses made after that.
void ReleaseProcess(Process& child);

// Reaps every released child that has exited since. Cheap when there is none.
void CollectReleasedProcesses();

// Writes all of the bytes, looping over partial writes; a platform may split a large buffer into
// pieces that let the reader work while the rest is written. Reports false once the reader is
// gone, without raising a signal in the host.
bool WriteAll(const Handle& handle, const void* bytes, std::uint32_t count);

// Opens an existing file for reading only, byte for byte, without keeping other readers or
// writers out. Closed with CloseHandle.
bool OpenFileForReading(const std::string& path, Handle& file);

// Reads up to `capacity` bytes from the file's current position. `bytesRead` is 0 at the end of
// the file. False on a read error.
bool ReadFromFile(const Handle& file, void* buffer, std::uint32_t capacity,
                  std::uint32_t& bytesRead);

// Creates a private temporary file for a child's standard error: already gone from its folder
// (on Windows, deleted when its last handle closes), open for reading at any offset, and written
// only at its end. Closed with CloseHandle.
bool CreateMessageLog(Handle& log);

// The file's current size in bytes.
bool GetFileSize(const Handle& file, std::uint64_t& size);

// Reads up to `capacity` bytes from `offset` without moving any position that writers use.
// `bytesRead` is 0 at or past the end of the file. False on a read error.
bool ReadFileAt(const Handle& file, std::uint64_t offset, void* buffer, std::uint32_t capacity,
                std::uint32_t& bytesRead);

}  // namespace tessivo::platform
