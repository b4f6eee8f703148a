// The library's only door to the operating system. posix.cpp and win32.cpp implement it; the
// build picks one by the target system, and nothing above this header includes an OS header.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::platform {

// Owns one OS object: a file descriptor on POSIX, a HANDLE on Windows, closed when the owner
// goes. Empty when default-constructed, which keeps descriptor 0 usable as a real value.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::intptr_t native) : native_(native), isOpen_(true) {}
    Handle(Handle&& other) noexcept : native_(other.native_), isOpen_(other.isOpen_) {
        other.isOpen_ = false;
    }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Close();
            native_ = other.native_;
            isOpen_ = other.isOpen_;
            other.isOpen_ = false;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }

    bool isOpen() const { return isOpen_; }
    std::intptr_t native() const { return native_; }

    // Closes the object and leaves the owner empty in every case. Reports whether the close
    // succeeded; an empty owner reports false.
    bool Close() noexcept;

private:
    std::intptr_t native_ = 0;
    bool isOpen_ = false;
};

// Why the system refused a request, in its own words ("No such file or directory", "Permission
// denied"), and whether it was for want of memory, processes or descriptors.
struct SystemRefusal {
    bool outOfResources = false;
    std::string words;
};

struct Pipe {
    Handle readEnd;
    Handle writeEnd;
};

// The size CreateInputPipe asks for. Where the system refuses it the pipe is smaller: an input
// pipe never holds more bytes than this.
inline constexpr std::uint64_t kInputPipeBytes = std::uint64_t{1} << 20;

// Creates an anonymous pipe of about kInputPipeBytes whose ends no child inherits by accident: the
// read end is handed to exactly one child by Process::Spawn, the write end to none.
bool CreateInputPipe(Pipe& pipe, SystemRefusal* why = nullptr);

// Creates an anonymous pipe for a child's output, whose ends no child inherits by accident: the
// write end is handed to exactly one child by Process::Spawn (as its standard output), the read
// end to none.
bool CreateOutputPipe(Pipe& pipe, SystemRefusal* why = nullptr);

// Reads up to `capacity` bytes from a pipe's read end, waiting for at least one. `bytesRead` is 0
// once every writer has gone and the pipe is empty. False on a read error.
bool ReadFromPipe(const Handle& pipeReadEnd, void* buffer, std::uint32_t capacity,
                  std::uint32_t& bytesRead);

struct SpawnRequest {
    // The command line as Windows takes it; POSIX starts the child from its split, so that the
    // child sees the same arguments on both.
    std::string_view commandLine;
    // The child's standard streams, each null for the null device.
    const Handle* standardInput = nullptr;
    const Handle* standardOutput = nullptr;
    const Handle* standardError = nullptr;
};

// Owns one started child: a pid on POSIX, a process HANDLE on Windows. Once the child has been
// seen to exit, how it ended is kept here (a POSIX child is reaped at that moment and its pid is
// never used again). When the owner goes, the claim on the child is given up; the child may still
// run, and nothing of it is left behind once it has ended.
class Process {
public:
    Process() = default;
    Process(Process&& other) noexcept { TakeFrom(other); }
    Process& operator=(Process&& other) noexcept {
        if (this != &other) {
            Release();
            TakeFrom(other);
        }
        return *this;
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Gives up the claim on the child, leaving the owner empty.
    ~Process() { Release(); }

    // Starts the child without a window and without waiting. Only on an empty owner.
    // When `why` is given, a start the system refused fills it.
    bool Spawn(const SpawnRequest& request, SystemRefusal* why = nullptr);

    // Waits up to `timeoutMs` milliseconds (negative: without a limit, 0: only looks) for the
    // child to exit. True when it has exited, now or before; false while it runs, and for an
    // owner that holds no child.
    bool WaitForExit(std::int32_t timeoutMs);

    // Asks the running child once to stop, as an interrupt from its terminal would: SIGINT on
    // POSIX, which FFmpeg answers by finishing its output. Windows has no such request for a child
    // that does not share the host's console (console events reach only processes attached to
    // the sender's console, and the child has a hidden one of its own): there nothing is sent.
    // True when the request was sent; false for an owner without a child, a child that has
    // exited, and on Windows.
    bool Ask();

    // Ends the running child by force (SIGKILL, TerminateProcess): it cannot refuse, and leaves
    // its output as it was. True when the child was told; false for an owner without a child and
    // a child that has exited. The end is seen by a later WaitForExit.
    bool End();

    bool isStarted() const { return isStarted_; }
    // The pid or process HANDLE, while started.
    std::intptr_t native() const { return native_; }
    bool hasExited() const { return hasExited_; }
    // False also when the child ended by a signal, or was reaped by someone else, so that its exit
    // code could not be read.
    bool exitedWithZero() const { return exitedWithZero_; }
    // How the child ended, once it has: its exit code (0 and above), the negated number of the
    // signal that ended it, or kEndingUnknown when that could not be read.
    static constexpr std::int32_t kEndingUnknown = INT32_MIN;
    std::int32_t ending() const { return ending_; }

private:
    void Release() noexcept;
    // Leaves `other` empty, as Release does.
    void TakeFrom(Process& other) noexcept {
        native_ = other.native_;
        isStarted_ = other.isStarted_;
        hasExited_ = other.hasExited_;
        exitedWithZero_ = other.exitedWithZero_;
        ending_ = other.ending_;
        other.isStarted_ = other.hasExited_ = other.exitedWithZero_ = false;
    }

    std::intptr_t native_ = 0;
    bool isStarted_ = false;
    bool hasExited_ = false;
    bool exitedWithZero_ = false;
    std::int32_t ending_ = kEndingUnknown;
};

// Writes all of the bytes, of any count, looping over partial writes: the one loop that cuts a
// large buffer into the pieces the system's write takes, which also let the reader work while
// the rest is written. Reports false once the reader is gone, without raising a signal in the
// host.
bool WriteAll(const Handle& handle, const void* bytes, std::uint64_t count);

// Memory of its own mapping, in whole pages, which the system gives memory only as each page is
// first written. It is unmapped when the owner goes and never handed to another allocation, so
// that pages a pipe still holds (SendPages) keep their bytes for the pipe's reader: the system
// frees such a page only once the pipe lets it go.
class PageMemory {
public:
    PageMemory() = default;
    PageMemory(PageMemory&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
        other.bytes_ = nullptr;
        other.size_ = 0;
    }
    PageMemory& operator=(PageMemory&& other) noexcept {
        if (this != &other) {
            Unmap();
            bytes_ = other.bytes_;
            size_ = other.size_;
            other.bytes_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;
    ~PageMemory() { Unmap(); }

    // Maps at least `bytes` bytes on an empty owner. False, leaving it empty, for 0 bytes or when
    // the system has no room.
    bool Map(std::uint64_t bytes);

    std::uint8_t* data() const { return bytes_; }
    std::uint64_t size() const { return size_; }

private:
    void Unmap() noexcept;

    std::uint8_t* bytes_ = nullptr;
    std::uint64_t size_ = 0;
};

// How SendPages sent its bytes.
struct PagesSent {
    bool whole = false;  // every byte went into the pipe
    // The pipe took some of the memory's pages themselves rather than a copy of their bytes: they
    // must stay as they are until the reader has read them (UnreadPipeBytes). Also after a send
    // that failed part way.
    bool lent = false;
};

// Sends all of the bytes into a pipe as WriteAll does, lending the pipe the pages they lie on
// where the system can (vmsplice on Linux), so that nothing is copied until the reader reads the
// memory itself; where the system refuses, the rest is written. Meant for PageMemory that the
// caller leaves alone until the reader has read past it, and for a reader that reads (a reader
// that splices the pipe onward would carry the pages with it).
PagesSent SendPages(const Handle& pipeWriteEnd, const void* bytes, std::uint64_t count);

// Whether SendPages can lend pages at all here; where it cannot, it only writes.
bool CanLendPages();

// How many of the bytes sent into a pipe its reader has not read yet; 0 once no reader is left,
// when nothing more will be read. False where the system cannot tell (Windows, whose pipes copy
// every write), and for a closed handle.
bool UnreadPipeBytes(const Handle& pipeWriteEnd, std::uint64_t& unread);

// Opens an existing file for reading only, byte for byte, without keeping other readers or
// writers out.
bool OpenFileForReading(const std::string& path, Handle& file);

// Reads up to `capacity` bytes from the file's current position. `bytesRead` is 0 at the end of
// the file. False on a read error.
bool ReadFromFile(const Handle& file, void* buffer, std::uint32_t capacity,
                  std::uint32_t& bytesRead);

// Creates a private temporary file for a child's standard error or output: already gone from its
// folder (on Windows, deleted when its last handle closes), open for reading at any offset, and
// written only at its end.
bool CreateMessageLog(Handle& log);

// The file's current size in bytes.
bool SizeOfFile(const Handle& file, std::uint64_t& size);

// Reads up to `capacity` bytes from `offset` without moving any position that writers use.
// `bytesRead` is 0 at or past the end of the file. False on a read error.
bool ReadFileAt(const Handle& file, std::uint64_t offset, void* buffer, std::uint32_t capacity,
                std::uint32_t& bytesRead);

// Opens an existing file for reading and for writing at any offset, without keeping other
// readers or writers out; never inherited by a child.
bool OpenFileForUpdating(const std::string& path, Handle& file);

// Writes all of the `count` bytes at `offset` (past the end: the file grows), without moving any
// position that other writers use; false, having written some or none, when that failed.
bool WriteFileAt(const Handle& file, std::uint64_t offset, const void* bytes, std::uint32_t count);

// Cuts the file, open for updating, to `size` bytes.
bool CutFile(const Handle& file, std::uint64_t size);

// The value of an environment variable, as UTF-8; false when it is not set.
bool ReadEnvironment(const char* name, std::string& value);

// The full path of the file the library itself was loaded from (the shared library, or the
// program it is linked into), as UTF-8.
bool LibraryFilePath(std::string& path);

// A program's file name as the system spells it: "ffmpeg" on POSIX, "ffmpeg.exe" on Windows.
std::string ProgramFileName(std::string_view name);

// The program search path's folders, in order, as UTF-8. Empty entries, which some systems take
// as the current folder, are left out: a program is never picked up from wherever the host runs.
std::vector<std::string> SearchPathFolders();

// Joins a folder and a name with the system's separator.
std::string JoinPath(std::string_view folder, std::string_view name);

// The folder part of a path; empty when the path has none.
std::string FolderOf(std::string_view path);

// Whether `path` names an existing file that the system would start as a program (on POSIX a
// regular file this user may execute; on Windows an existing file that is not a folder).
bool IsProgramFile(const std::string& path);
// Whether `path` names a file the system would start as a program, as IsProgramFile tells;
// otherwise why not, in the system's words. A name without a folder, which the start looks for
// on the program search path, is not looked at here: true.
bool CheckProgramFile(const std::string& path, SystemRefusal& why);

// Whether a new file can be made in `folder` (empty: the current folder), found by making and
// removing one of a name of the library's own; otherwise why not, in the system's words.
bool CheckFolderWritable(const std::string& folder, SystemRefusal& why);

// Whether anything of that name exists: a file, a folder or another kind of entry.
bool NameExists(const std::string& path);

// Renames the file `from` over `to`, in the same folder, replacing a file of that name in one
// step: whoever opens `to` finds the old file or the new one, never none.
bool RenameOver(const std::string& from, const std::string& to);

// Removes the file's name; false when there was none or it could not be removed.
bool RemoveFile(const std::string& path);

// A new folder of the library's own in the system's temporary folder, readable and writable by
// this user only, its name starting with `prefix`: its full path in `folder`.
bool CreatePrivateFolder(std::string_view prefix, std::string& folder);

// Removes the files in `folder` (not its subfolders), then the folder; false when anything is
// left.
bool RemoveFolderAndFiles(const std::string& folder);

// Creates `path`, or empties the file of that name, for writing only; never inherited by a child.
bool CreateFileForWriting(const std::string& path, Handle& file);

// The size in bytes of the file that `path` names, without opening it for the caller.
bool SizeOfNamedFile(const std::string& path, std::uint64_t& size);

// Names the calling thread for debuggers and process listings (at most 15 characters show on
// Linux). Does nothing where the system has no such name.
void NameThisThread(const char* name) noexcept;

}  // namespace tessivo::platform
