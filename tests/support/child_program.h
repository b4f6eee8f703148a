// A program a test starts itself rather than through the library: a host of the library, an RTMP
// server, a checking tool. Its standard input is the null device; its standard output and error
// go to the files named, or to the null device. Paths and arguments are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessivo::test {

class ChildProgram {
public:
    // arguments[0] is the program, by its path.
    explicit ChildProgram(const std::vector<std::string>& arguments,
                          const std::string& outputPath = "", const std::string& errorPath = "");
    // Kills the program if it still runs, and waits for it.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return started_; }
    // The process id, while started.
    std::int64_t id() const { return id_; }
    // True once the program has exited, within the time.
    bool AwaitExit(int seconds);
    // The exit code once AwaitExit has returned true; -1 for a program ended by a signal.
    int exitCode() const { return exitCode_; }
    // SIGKILL, or TerminateProcess: the program gets no chance to clean up.
    void Kill();
    // After the program has exited: waits until every process it started and left running has
    // exited too. True when they did within the time.
    bool AwaitOrphansExited(int seconds);

private:
    bool started_ = false;
    bool exited_ = false;
    int exitCode_ = -1;
    std::intptr_t process_ = 0;  // the pid, or the process HANDLE
    std::int64_t id_ = -1;
    std::uint64_t createdAt_ = 0;  // Windows: when the process was created
};

}  // namespace tessivo::test
