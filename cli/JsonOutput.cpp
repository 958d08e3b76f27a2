// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/JsonOutput.h"

#include "cli/Arguments.h"
#include "cli/ProbeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace {

// Turns a finished run into one JSON object on one line for a script to read. WriteJson builds the
// whole object in memory and prints it last, taking words and differences through WordJson and a
// probe's report through ProbeJson. The command, chip and timing keys are there for each run,
// while the keys about the file, the range, the serial number, the report and the probe appear
// where the run has that data. WriteUsageJson covers a command line that gave no run at all, with
// the same key names for status, messages and time.
const char* OutcomeName(CommandOutcome outcome)
{
    switch (outcome) {
    case CommandOutcome::NotOpened:
        return "not-opened";
    case CommandOutcome::Completed:
        return "completed";
    case CommandOutcome::NoAnswer:
        return "no-answer";
    case CommandOutcome::NotReady:
        return "not-ready";
    case CommandOutcome::WrongChip:
        return "wrong-chip";
    case CommandOutcome::Stopped:
        return "stopped";
    }
    // The switch has no default, so a compiler can warn when a new CommandOutcome has no name
    // here; a value outside the enumerators ends up at this empty string.
    return "";
}

// One word as an object. The value goes out even when ok is false, so a reader of the JSON has to
// look at ok before using it.
QJsonObject WordJson(std::size_t address, const WordRead& read)
{
    return QJsonObject{{"address", static_cast<int>(address)}, {"value", read.value}, {"ok", read.ok}};
}

// Writes the same set of keys however far the probe got: what it did not find out is null or an
// empty array, so a script can look a key up without testing for it first.
QJsonObject ProbeJson(const family::ProbeReport& r)
{
    QJsonArray devices;
    for (const DeviceInfo& d : r.devices)
        devices.append(QJsonObject{{"index", static_cast<qint64>(d.index)},
                                   {"description", QString::fromStdString(d.description)},
                                   {"serial", QString::fromStdString(d.serial)}});
    // The cast matters: QJsonValue has no constructor for an unsigned 32-bit number, and qint64
    // holds every value of one.
    QJsonArray batches;
    for (const std::uint32_t b : r.batches)
        batches.append(static_cast<qint64>(b));
    // A read that gave no width stays in the array as null, so an entry's position still tells
    // which read it was.
    QJsonArray widthReads;
    for (const std::optional<int>& bits : r.widthReads)
        widthReads.append(bits ? QJsonValue(*bits) : QJsonValue(QJsonValue::Null));
    QJsonArray members;
    // These five stay null unless a width was found; differsAt and aliasAt also need the member to
    // be told by DistinctCells.
    QJsonValue addressBits(QJsonValue::Null);
    QJsonValue wordBits(QJsonValue::Null);
    QJsonValue memberBy(QJsonValue::Null);
    QJsonValue differsAt(QJsonValue::Null);
    QJsonValue aliasAt(QJsonValue::Null);
    if (r.width) {
        // memberCount bounds the loop, not the size of members: a width shared by two chips gives
        // two names, each with the organisation the width implies.
        for (int i = 0; i < r.width->memberCount; ++i)
            members.append(ChipGeometry{r.width->members[i], r.width->organisation}.Name());
        addressBits = r.width->addressBits;
        wordBits = family::ChipOfWidth(r.width).WordBits();
        memberBy = family::MemberByKey(r.memberBy);
        if (r.memberBy == family::MemberBy::DistinctCells) {
            differsAt = r.differsAt;
            aliasAt = r.aliasAt;
        }
    }
    // A double keeps the fraction of a millisecond: 1500 microseconds become 1.5.
    const QJsonValue firstBatch =
        r.firstBatch ? QJsonValue(std::chrono::duration<double, std::milli>(*r.firstBatch).count())
                     : QJsonValue(QJsonValue::Null);
    return QJsonObject{
        {"devices", devices},
        {"chosen", r.chosen ? QJsonValue(static_cast<qint64>(*r.chosen)) : QJsonValue(QJsonValue::Null)},
        {"reason", QString::fromStdString(r.reason)},
        {"opened", r.opened},
        {"patternBytes", static_cast<qint64>(r.patternBytes)},
        {"samples", static_cast<qint64>(r.samples)},
        {"sampling", family::SamplingKey(r.sampling)},
        {"samplesPerByte", static_cast<int>(r.samplesPerByte)},
        {"outputsEcho", r.echoes},
        {"batches", batches},
        {"firstBatchMs", firstBatch},
        {"widthReads", widthReads},
        {"widthDone", r.widthDone},
        {"addressBits", addressBits},
        {"wordBits", wordBits},
        {"members", members},
        {"memberBy", memberBy},
        {"differsAt", differsAt},
        {"aliasAt", aliasAt},
        {"widthText", QString::fromStdString(WidthText(r))},
        {"readDone", r.readDone},
        {"readFrameBytes", static_cast<qint64>(r.readFrameBytes)},
        {"readSamples", static_cast<qint64>(r.readSamples)},
        {"readComplete", r.readComplete},
        {"dummyZero", r.dummyZero},
        {"doIdlesHigh", r.doIdlesHigh},
        {"word0", r.word0},
        {"word0Ok", r.word0Ok},
        {"verdict", family::VerdictKey(r.verdict)},
        {"verdictText", QString::fromStdString(VerdictText(r.verdict))},
        {"why", QString::fromStdString(WhyText(r))},
        {"ok", r.ok},
    };
}

}  // namespace

// Writes `run` with the exit status the caller worked out; the status is copied into the object,
// not derived from the failures here.
void WriteJson(std::ostream& out, const RunResult& run, int status)
{
    const Options& options = run.options;
    const ChipGeometry& chip = options.chip;
    // QJsonObject keeps its keys sorted, so the order of these lines and of the later insertions
    // does not show in the output.
    QJsonObject object{{"command", options.Facts().name},
                       {"status", status},
                       {"chip", chip.Name()},
                       {"org", chip.WordBits()},
                       {"fast", options.fast}};
    if (!options.file.empty())
        object["file"] = QString::fromStdString(Shown(options.file));
    // A run over the whole chip has neither key. Either option can bring in both: --offset 64
    // alone also writes the length that RangeBytes() gives.
    if (options.offset != 0 || options.length) {
        object["offset"] = static_cast<qint64>(options.offset);
        object["length"] = static_cast<qint64>(options.RangeBytes());
    }
    // Past 2^53 a JSON number is no longer exact: such a number goes as text.
    if (run.serialNumber)
        object["serialNumber"] = *run.serialNumber < (1ULL << 53)
                                     ? QJsonValue(static_cast<qint64>(*run.serialNumber))
                                     : QJsonValue(QString::number(*run.serialNumber));
    // For a wrong chip the key is there even without a width, then as null; with any other outcome
    // a missing width leaves the key out.
    if (run.widthFound || (run.report && run.report->outcome == CommandOutcome::WrongChip))
        object["widthFound"] = run.widthFound ? QJsonValue(run.widthFound->addressBits) : QJsonValue();
    // A refused fast mode takes the place of the outcome's own name, so a script can tell it from
    // the other ends of a run.
    if (run.report) {
        object["outcome"] =
            run.report->fastRefused.empty() ? OutcomeName(run.report->outcome) : "fast-refused";
        // A word that was not read is left out, so the array may have gaps: take the address from
        // the entry, not from its position.
        QJsonArray words;
        for (std::size_t a = 0; a < run.report->reads.size(); ++a)
            if (run.report->reads[a])
                words.append(WordJson(a, *run.report->reads[a]));
        object["words"] = words;
        // The expected value is added just for commands that check against something; for the
        // others an entry has the form of one in words.
        QJsonArray diffs;
        for (const Difference& d : run.differences) {
            QJsonObject entry = WordJson(d.address, d.read);
            if (options.Facts().checks)
                entry["expected"] = d.expected;
            diffs.append(entry);
        }
        object["differences"] = diffs;
        if (!run.report->gaveUp.empty())
            object["gaveUp"] = QString::fromStdString(run.report->gaveUp);
        // What the transfers met, so a run shows what an adapter made them do.
        const TransferReport& t = run.report->transfers;
        object["transfers"] = QJsonObject{
            {"resent", t.resent}, {"fellBack", t.fellBack}, {"refused", t.refused}, {"changed", t.changed}};
    }
    if (run.probe)
        object["probe"] = ProbeJson(*run.probe);
    // This array and messages are written even when empty, so a script can loop over them without
    // a test.
    QJsonArray errors;
    for (const auto& e : run.driverErrors)
        errors.append(
            QJsonObject{{"text", QString::fromStdString(e.text)}, {"count", static_cast<int>(e.count)}});
    object["driverErrors"] = errors;
    QJsonArray problems;
    for (const Failure& f : run.failures)
        problems.append(QString::fromStdString(Shown(f.text)));
    object["messages"] = problems;
    object["elapsedMs"] = static_cast<qint64>(run.elapsedMs);
    // Compact JSON has no line breaks, and one inside a string is escaped, so the newline added
    // here is the one that ends the object.
    out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << "\n";
}

// Needs no Options, so it can be used when parsing failed; the 2 is the usage status of the table
// in the help text.
void WriteUsageJson(std::ostream& out, const std::string& message, std::int64_t elapsedMs)
{
    const QJsonObject object{{"status", 2},
                             {"messages", QJsonArray{QString::fromStdString(Shown(message))}},
                             {"elapsedMs", static_cast<qint64>(elapsedMs)}};
    out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << "\n";
}
