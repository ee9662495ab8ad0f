// SPDX-License-Identifier: Apache-2.0
// Output files: never a wait on a FIFO nobody reads, never a silent loss on a full device or a
// pipe whose reader left; and the tool itself answering a closed pipe with a message and exit 2.
#include "host/io/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "host/io/host_error.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

// Checks what happens to output that cannot be delivered, at two levels: the first two tests call
// writeOutputFile in this process, the third starts the real tool with a standard output nobody
// reads. SetUp deals with the broken pipe signal before any write, since its default action would
// end the test process before an error could be returned. errorOf turns a thrown HostError into
// text, so success and failure compare as strings, and slurp reads back what arrived.
class OutputFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ignoreBrokenPipeSignal();
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/sensorhost_output_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// On a FIFO the open waits for a writer and the read goes on until the last writer closes. An
// empty file sets the stream's fail bit but still gives "".
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The error an output gives, or "" when every step succeeded.
std::string errorOf(const std::function<void()>& write) {
    try {
        write();
    } catch (const HostError& e) {
        // Checked for each HostError caught here, so a refusal with the right text and another
        // exit code still fails. Other exception types pass through to the test framework.
        EXPECT_EQ(e.exitCode(), kExitError);
        return e.what();
    }
    return "";
}

TEST_F(OutputFileTest, FailuresAreNamedAndSuccessesKeepEveryByte) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int closedPipe[2];
    ASSERT_EQ(pipe(closedPipe), 0);
    close(closedPipe[0]);
    // The path names this process's own write end, so that descriptor must stay open until the
    // loop is done. Its read end is already closed, which is what makes a write fail with "Broken
    // pipe".
    const std::string closedPipePath = "/proc/self/fd/" + std::to_string(closedPipe[1]);
    const std::string big(300000, 'x');  // several buffers' worth

    struct Case {
        const char* name;
        std::string path;
        std::string bytes;
        std::string error;  // "" when the write must succeed
    };
    // The full device is tried with two sizes because 4 bytes can wait in a buffer until the last
    // flush, while 300000 bytes must reach the device earlier; both have to report the same error.
    const Case cases[] = {
            {"regular file", (dir_ / "out.csv").string(), big, ""},
            {"empty regular file", (dir_ / "empty.csv").string(), "", ""},
            {"FIFO without a reader", fifo, "a,b\n",
             fifo + ": is a FIFO without a reader; the CSV file would wait for one forever"},
            {"full device, small write", "/dev/full", "a,b\n",
             "writing /dev/full: No space left on device"},
            {"full device, large write", "/dev/full", big,
             "writing /dev/full: No space left on device"},
            {"pipe whose reader left", closedPipePath, "a,b\n",
             "writing " + closedPipePath + ": Broken pipe"},
            {"missing directory", (dir_ / "none" / "out.csv").string(), "a",
             (dir_ / "none" / "out.csv").string() +
                     ": cannot create the CSV file: No such file or directory"},
            {"directory", dir_.string(), "a",
             dir_.string() + ": cannot create the CSV file: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { writeOutputFile(c.path, c.bytes, "CSV file"); }), c.error);
        // Only successful cases are read back: reading the FIFO would wait for a writer, and
        // /dev/full supplies zero bytes without end.
        if (c.error.empty()) {
            EXPECT_EQ(slurp(c.path), c.bytes);
        }
    }
    close(closedPipe[1]);
}

TEST_F(OutputFileTest, AFifoWithAReaderGetsEveryByte) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // More than the 65536 bytes a Linux pipe holds by default, so the writer has to carry on
    // through a full pipe while the reader drains it.
    const std::string bytes(200000, 'y');
    std::string got;
    std::thread reader([&] { got = slurp(fifo); });
    // The reader's open may come after ours: retry the refusal until it is there.
    std::string error;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        error = errorOf([&] { writeOutputFile(fifo, bytes, "trace file"); });
        if (error.empty()) {
            break;
        }
        usleep(1000);
    }
    // The thread writes got, so it may be read only after the join, which returns once slurp has
    // seen the end of the FIFO.
    reader.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(got, bytes);
}

TEST_F(OutputFileTest, TheToolReportsAClosedPipeAndExitsWithTwo) {
    const std::string description =
            std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.json";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
            {"footer on standard output",
             {"footer", "generate", description, "/dev/stdout"},
             "sensorhost: writing /dev/stdout: Broken pipe\n"},
            {"CSV on standard output",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--csv",
              "/dev/stdout"},
             "sensorhost: writing /dev/stdout: Broken pipe\n"},
            {"table on standard output",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4"},
             "sensorhost: writing standard output:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int out[2];
        int err[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        close(out[0]);  // the reader has left before anything is written
        const pid_t pid = fork();
        if (pid == 0) {
            // An ignored signal stays ignored across execv, so without this the tool would inherit
            // the fixture's setting and its own handling would go untested.
            std::signal(SIGPIPE, SIG_DFL);  // as a shell would start it
            dup2(out[1], 1);
            dup2(err[1], 2);
            // The alarm survives execv: a tool that hangs is ended by SIGALRM after 30 seconds and
            // shows up below as killed by a signal.
            alarm(30);
            // argv holds pointers into these strings, so they must stay alive and unchanged until
            // execv.
            std::vector<std::string> copies(c.args);
            std::vector<char*> argv{const_cast<char*>(SENSORHOST_BINARY)};
            for (std::string& a : copies) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(SENSORHOST_BINARY, argv.data());
            // Reached only if execv fails. _exit leaves without running the test process's exit
            // handlers in the child.
            _exit(127);
        }
        close(out[1]);
        // While the parent holds a write end of the error pipe, the read loop below would never
        // see its end.
        close(err[1]);
        std::string stderrText;
        char chunk[4096];
        ssize_t n;
        // The pipe is drained before waitpid, so a child with much to say cannot block on a full
        // pipe while the parent waits for it.
        while ((n = read(err[0], chunk, sizeof chunk)) > 0) {
            stderrText.append(chunk, static_cast<size_t>(n));
        }
        close(err[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kExitError);
        EXPECT_EQ(stderrText.rfind(c.message, 0), 0u) << stderrText;
        EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 1) << stderrText;
    }
}

}  // namespace
}  // namespace sensorhost
