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

// The identity of a started child: a pid on POSIX, a process HANDLE on Windows.
struct Process {
    std::intptr_t native = 0;
    bool isSet = false;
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
    // The child's standard input, or null for the null device. Standard output and error are
    // always the null device.
    const Handle* standardInput = nullptr;
};

// Starts the child without a window and without waiting. On success `child` holds it.
bool SpawnProcess(const SpawnRequest& request, Process& child);

// Waits without a time limit until the child has exited, then forgets it.
void WaitForProcessExit(Process& child);

// Gives up the library's claim on a child that may still run. It is reaped as soon as it has
// exited, at the latest by a call of CollectReleasedProcesses made after that.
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

}  // namespace tessivo::platform
