// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RunLog.h"

#include "cli/SerialNumber.h"
#include "files/AtomicFile.h"
#include "files/ChipImage.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string IsoTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time.time_since_epoch());
    const auto day = floor<days>(ms);
    const year_month_day date{sys_days{day}};
    const hh_mm_ss clock{ms - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

// A JSON string of `text`. Bytes that are not UTF-8 (a programmer's serial
// comes from the device as it likes) become U+FFFD, so the line stays JSON.
std::string JsonString(const std::string& text)
{
    const QByteArray utf8 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    std::string out = "\"";
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// The raw text of the value of the top-level member `key` of `object`, text
// that already parsed as a JSON object; the last one if the key repeats.
// QJsonValue keeps numbers beyond 2^63 only as doubles, so a serial number
// is read from its own digits.
std::optional<std::string_view> TopLevelValue(std::string_view object, const QString& key)
{
    std::size_t i = 0;
    const std::size_t n = object.size();
    auto blanks = [&] {
        while (i < n && (object[i] == ' ' || object[i] == '\t' || object[i] == '\n' || object[i] == '\r'))
            ++i;
    };
    auto skipString = [&] {  // from its opening quote to past its closing one
        for (++i; i < n && object[i] != '"'; ++i)
            if (object[i] == '\\')
                ++i;
        ++i;
    };
    std::optional<std::string_view> found;
    blanks();
    if (i >= n || object[i] != '{')
        return std::nullopt;
    ++i;
    for (;;) {
        blanks();
        if (i >= n || object[i] != '"')
            return found;
        const std::size_t keyStart = i;
        skipString();
        const std::string_view quotedKey = object.substr(keyStart, i - keyStart);
        blanks();
        ++i;  // the colon
        blanks();
        const std::size_t valueStart = i;
        int depth = 0;
        while (i < n) {
            const char c = object[i];
            if (c == '"') {
                skipString();
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0)
                break;
            ++i;
        }
        std::string_view value = object.substr(valueStart, i - valueStart);
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
            value.remove_suffix(1);
        // A key written with escapes is decoded by the JSON parser itself.
        const bool matches =
            quotedKey.find('\\') == std::string_view::npos
                ? quotedKey.substr(1, quotedKey.size() - 2) == key.toStdString()
                : QJsonDocument::fromJson(
                      QByteArray("[") +
                      QByteArray(quotedKey.data(), static_cast<qsizetype>(quotedKey.size())) + "]")
                          .array()
                          .at(0)
                          .toString() == key;
        if (matches)
            found = value;
        if (i < n && object[i] == ',')
            ++i;
    }
}

}  // namespace

std::string LogLine(const LogEntry& entry)
{
    std::string line = "{\"time\":" + JsonString(IsoTime(entry.time));
    line += ",\"command\":" + JsonString(entry.command);
    line += ",\"chip\":" + JsonString(entry.chip);
    line += ",\"org\":" + std::to_string(entry.org);
    line += ",\"programmer\":" + JsonString(entry.programmer);
    if (!entry.sha256.empty())
        line += ",\"sha256\":" + JsonString(entry.sha256);
    if (entry.serialNumber)
        line += ",\"serialNumber\":" + std::to_string(*entry.serialNumber);
    line += ",\"differences\":[";
    for (std::size_t i = 0; i < entry.differences.size(); ++i)
        line += (i == 0 ? "" : ",") + std::to_string(entry.differences[i]);
    line += "],\"status\":" + std::to_string(entry.status);
    line += ",\"elapsedMs\":" + std::to_string(entry.elapsedMs);
    return line + "}\n";
}

std::optional<std::string> AppendLogLine(const std::string& path, const std::string& line)
{
    // A FIFO is a fair place for a log that a collector reads; O_NONBLOCK only
    // keeps the open from waiting for that reader (without one it fails with
    // ENXIO), and is cleared so the write waits for room as a file's would.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0)
        return SystemFileErrorText(errno, path);
    auto failed = [&](int error) {
        ::close(fd);
        return SystemFileErrorText(error, path);
    };
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(errno);
    const bool regular = S_ISREG(info.st_mode);

    // A line torn by a crash has no line end; this one starts on a line of
    // its own, so the torn line does not take it along when it is skipped.
    std::string text = line;
    if (regular && info.st_size > 0) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat same {};
        char last = '\n';
        if (reader >= 0) {
            if (::fstat(reader, &same) == 0 && same.st_dev == info.st_dev && same.st_ino == info.st_ino &&
                ::pread(reader, &last, 1, info.st_size - 1) == 1 && last != '\n')
                text.insert(0, "\n");
            ::close(reader);
        }
    }

    ssize_t written = 0;
    do
        written = ::write(fd, text.data(), text.size());
    while (written < 0 && errno == EINTR);
    if (written < 0)
        return failed(errno);
    if (static_cast<std::size_t>(written) != text.size()) {
        ::close(fd);
        return path + ": short write, " + std::to_string(written) + " of " + std::to_string(text.size()) +
               " bytes";
    }
    // A FIFO or a terminal keeps nothing to flush, and fsync refuses them.
    if (regular && ::fsync(fd) != 0)
        return failed(errno);
    if (const int error = CloseChecked(fd); error != 0)
        return SystemFileErrorText(error, path);
    return std::nullopt;
}

std::variant<std::optional<std::uint64_t>, std::string> LastLoggedSerial(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::uint64_t>{};
        return SystemFileErrorText(errno, path);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return SystemFileErrorText(error, path);
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return SystemFileErrorText(EISDIR, path);
    }
    // A log sent to a FIFO or a device keeps nothing to read back; reading a
    // FIFO would even take lines from the collector behind it.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::optional<std::uint64_t>{};
    }
    // The whole log, however long it has grown.
    std::vector<std::uint8_t> bytes;
    const int error = files::ReadUpTo(fd, std::numeric_limits<std::size_t>::max() - 1, bytes);
    ::close(fd);
    if (error != 0)
        return SystemFileErrorText(error, path);
    const std::string text(bytes.begin(), bytes.end());

    const QString key = QStringLiteral("serialNumber");
    std::optional<std::uint64_t> highest;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(
            QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())), &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject() ||
            !document.object().contains(key))
            continue;
        const std::optional<std::string_view> value = TopLevelValue(line, key);
        const std::optional<std::uint64_t> number = value ? ParseSerialNumber(*value) : std::nullopt;
        if (number && (!highest || *number > *highest))
            highest = number;
    }
    return highest;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes)
{
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}
