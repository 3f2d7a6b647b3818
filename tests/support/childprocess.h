// A helper program that a test starts and later waits for, on POSIX and on Windows: for tests
// that need a second process (two launchers on one installation folder).
#pragma once

#include <string>
#include <vector>

namespace sorvan::test {

class childProcess {
public:
    // Starts `program` with `args`; its standard streams are the test's. std::runtime_error when
    // it cannot be started.
    childProcess(const std::string& program, const std::vector<std::string>& args);
    // Waits for a child that was not waited for.
    ~childProcess();
    childProcess(const childProcess&) = delete;
    childProcess& operator=(const childProcess&) = delete;

    // Waits for the child to end: its exit code, or -1 when it did not exit normally.
    int wait();
    // Ends the child at once (SIGKILL; TerminateProcess on Windows), without waiting for it.
    void kill();

private:
    long long handle_ = -1;
    int code_ = -1;
};

// The full path of a helper program that the build puts beside the running test program.
std::string besideTestProgram(const std::string& name);

} // namespace sorvan::test
