// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli's whole run fed any command line: the input's lines are the
// arguments, the rest after a NUL is stdin. Every run ends with one of the
// documented statuses, a usage error says why on stderr, and JSON output is
// one object. Runs happen in a folder of the fuzzer's own, with no USB
// programmer and the virtual one's state kept there; arguments naming a path
// elsewhere are passed over, so no run writes outside it.
#include "FuzzInput.h"

#include "cli/Cli.h"
#include "sim/VirtualFt245.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The folder runs happen in; libFuzzer itself keeps its own working folder
// (it reads seeds by relative names as it goes).
const std::string& RunFolder()
{
    static int argc = 1;
    static char name[] = "fuzz_cli_args";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    // Removed again when libFuzzer exits, with whatever files the runs made.
    struct Folder {
        Folder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_cli_args.XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                std::abort();
            path = pattern;
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };
    static const Folder folder;
    return folder.path;
}

class InFolder {
public:
    explicit InFolder(const std::string& folder) : back_(::open(".", O_RDONLY | O_DIRECTORY))
    {
        if (back_ < 0 || ::chdir(folder.c_str()) != 0)
            std::abort();
    }
    ~InFolder()
    {
        if (::fchdir(back_) != 0)
            std::abort();
        ::close(back_);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    int back_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& folder = RunFolder();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string line = input.substr(0, split);
    QStringList arguments;
    std::istringstream lines(line);
    for (std::string argument; std::getline(lines, argument);) {
        if (argument.find('/') != std::string::npos || argument.find("..") != std::string::npos)
            return 0;
        arguments << QString::fromUtf8(argument.data(), static_cast<int>(argument.size()));
    }
    if (arguments.size() > 12)
        return 0;

    std::istringstream in(split == std::string::npos ? std::string() : input.substr(split + 1));
    std::ostringstream out;
    std::ostringstream err;
    CliStreams streams{in, out, err, false, false, {}};
    const CliEnvironment environment{[] {
                                         return std::make_shared<VirtualFt245>(
                                             VirtualFt245::Options{},
                                             std::vector<VirtualFt245::DeviceSpec>{});
                                     },
                                     [](const ChipGeometry&) { return std::string("sim-state.bin"); },
                                     {}};
    int status = 0;
    {
        const InFolder here(folder);
        status = RunCli(arguments, streams, environment);
    }

    FUZZ_CHECK(status >= StatusOk && status <= StatusNotReady);
    if (status == StatusUsage)
        FUZZ_CHECK(!err.str().empty());
    // What --json prints is one object on one line. ("--json" among the
    // arguments may be another option's value, so the output says which;
    // with "-" it may be a raw image instead.)
    const std::string text = out.str();
    if (status != StatusUsage && text.starts_with('{') && !arguments.contains("-")) {
        QJsonParseError error{};
        const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        FUZZ_CHECK(error.error == QJsonParseError::NoError && json.isObject());
        FUZZ_CHECK(text.find('\n') == text.size() - 1);
    }
    return 0;
}
